// The one record of the live instances of a class: the browser windows, of
// which there are many, and the launcher, the quick snapshot, update and
// About windows and the tray menu, of which one is open at a time.
//
// An instance is in the list from Add() until it is destroyed (a class with
// `signalDestroyed`, as every ProgramWindow has; the others stay until the
// process ends). A window that is closing stays listed while its waits
// unwind, but it is no longer the open one: the next opening makes a new one.
#pragma once

#include <algorithm>
#include <vector>

#include <sigc++/sigc++.h>

namespace kw52 {

template <class Instance>
class InstanceList : public sigc::trackable {
public:
    // Lists `instance` (new, not yet listed) and returns it.
    Instance& Add(Instance* instance) {
        all_.push_back(instance);
        if constexpr (requires { instance->signalDestroyed; })
            instance->signalDestroyed.connect(sigc::bind(sigc::mem_fun(*this, &InstanceList::Remove), instance));
        return *instance;
    }

    // Every listed instance, oldest first, those that are closing included.
    const std::vector<Instance*>& All() const { return all_; }

    // The newest instance that is not closing, or nullptr: of a class that
    // opens one at a time, the open one.
    Instance* Open() const {
        for (auto it = all_.rbegin(); it != all_.rend(); ++it)
            if (!Closing(**it)) return *it;
        return nullptr;
    }

    // The open instance; when there is none, `make()` makes a new one, which
    // is listed and then passed to `load`.
    template <class Make, class Load>
    Instance& OpenOrMake(Make make, Load load) {
        if (Instance* open = Open()) return *open;
        Instance& made = Add(make());
        load(made);
        return made;
    }

    template <class Make>
    Instance& OpenOrMake(Make make) {
        return OpenOrMake(make, [](Instance&) {});
    }

    // Shows the open window, brought forward; when there is none, a new one
    // (OpenOrMake), shown unless `load` closed it.
    template <class Make, class Load>
    Instance& Present(Make make, Load load) {
        if (Instance* open = Open()) {
            open->present();
            return *open;
        }
        Instance& made = OpenOrMake(make, load);
        if (!Closing(made)) made.present();
        return made;
    }
    template <class Make>
    Instance& Present(Make make) {
        return Present(make, [](Instance&) {});
    }

private:
    static bool Closing(const Instance& instance) {
        if constexpr (requires { instance.Closing(); })
            return instance.Closing();
        else
            return false;
    }

    void Remove(Instance* instance) { all_.erase(std::remove(all_.begin(), all_.end(), instance), all_.end()); }

    std::vector<Instance*> all_;
};

}  // namespace kw52
