// SPDX-License-Identifier: MIT
#include "driver/ComponentOwner.h"

#include "driver/OleServer.h"

// Destroys the owned wrappers one at a time from the back, because a vector's own destructor
// promises no order.
TComponentOwner::~TComponentOwner() {
    while (!owned_.empty())
        owned_.pop_back();
}
