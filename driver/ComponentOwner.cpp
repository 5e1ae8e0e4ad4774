#include "ComponentOwner.h"

#include "OleServer.h"

TComponentOwner::~TComponentOwner() {
    DestroyOwned();
}

void TComponentOwner::DestroyOwned() {
    while (!owned_.empty())
        owned_.pop_back();
}
