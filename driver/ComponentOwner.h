// SPDX-License-Identifier: MIT
#pragma once
// An owner of component wrappers: whatever it owns lives until the owner is destroyed, as the
// objects a window makes for itself live as long as the window.

#include <memory>
#include <utility>
#include <vector>

class TOleServer;

class TComponentOwner {
  public:
    TComponentOwner() = default;
    TComponentOwner(const TComponentOwner&) = delete;
    TComponentOwner& operator=(const TComponentOwner&) = delete;
    // Destroys everything owned, newest first.
    ~TComponentOwner();

    // Makes a new wrapper owned by this owner and returns it.
    template <typename Wrapper, typename... Args>
    Wrapper* CreateOwned(Args&&... args) {
        auto wrapper = std::make_unique<Wrapper>(std::forward<Args>(args)...);
        Wrapper* made = wrapper.get();
        owned_.push_back(std::move(wrapper));
        return made;
    }

    std::size_t OwnedCount() const { return owned_.size(); }

  private:
    std::vector<std::unique_ptr<TOleServer>> owned_;
};
