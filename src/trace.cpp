// The logging facade's process-wide state: the registered event sites, the
// process-wide subscriber and every thread's scoped subscribers.
#include "norax_exchange/trace.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace norax_exchange::trace {
namespace {

// The calling thread's scoped subscriber, ahead of the process-wide one.
thread_local Subscriber* scoped_current = nullptr;

}  // namespace

// Registration: sites and subscribers meet here, under one lock that the
// event path takes only to register a site on its first event.
struct Registry {
  std::mutex lock;
  EventSite* sites = nullptr;                // every registered site
  ScopedSubscriber* scopes = nullptr;        // every live scope of every thread
  std::shared_ptr<Subscriber> global_owner;  // under `lock`, for re-registration

  // What the event path reads. A copy is taken under its own small lock, so an
  // event holds the subscriber it was dispatched to even if it is removed
  // meanwhile; threads see `has_global` first and skip the lock when none is set.
  std::mutex global_lock;
  std::shared_ptr<Subscriber> global;
  std::atomic<bool> has_global{false};

  std::shared_ptr<Subscriber> current_global() {
    if (!has_global.load(std::memory_order_acquire)) return nullptr;
    const std::lock_guard guard(global_lock);
    return global;
  }

  static Registry& instance() {
    static Registry registry;
    return registry;
  }

  // Calls `visit` with every live subscriber. Under the lock.
  template <class Visit>
  void for_each_subscriber(Visit&& visit) {
    if (global_owner) visit(*global_owner);
    for (ScopedSubscriber* scope = scopes; scope != nullptr; scope = scope->next_)
      visit(scope->subscriber_);
  }

  // The combined interest of every live subscriber in `site`: never or always
  // when they all agree, else sometimes (the enabled query then decides per
  // event for the subscriber current on the emitting thread). A subscriber
  // whose level excludes the site's is not interested. Under the lock.
  Interest interest_in(const EventSite& site) {
    bool any = false;
    bool all_never = true;
    bool all_always = true;
    for_each_subscriber([&](Subscriber& subscriber) {
      const Interest interest = admits(subscriber.max_level(), site.metadata_.level)
                                    ? subscriber.register_site(site.metadata_)
                                    : Interest::Never;
      any = true;
      all_never = all_never && interest == Interest::Never;
      all_always = all_always && interest == Interest::Always;
    });
    if (!any || all_never) return Interest::Never;
    return all_always ? Interest::Always : Interest::Sometimes;
  }

  // Asks every live subscriber again, after one was installed or removed. The
  // level is raised only after the interests are in place, and lowered before.
  // Under the lock.
  void rebuild() {
    LevelFilter level = LevelFilter::Off;
    for_each_subscriber([&](Subscriber& subscriber) { level = std::max(level, subscriber.max_level()); });
    const bool lowering = level < detail::max_level.load(std::memory_order_relaxed);
    if (lowering) detail::max_level.store(level, std::memory_order_relaxed);
    for (EventSite* site = sites; site != nullptr; site = site->next_) {
      site->interest_.store(interest_in(*site), std::memory_order_relaxed);
    }
    if (!lowering) detail::max_level.store(level, std::memory_order_release);
  }

  void register_site(EventSite& site) {
    const std::lock_guard guard(lock);
    if (site.registered_.load(std::memory_order_relaxed)) return;  // another thread was first
    site.interest_.store(interest_in(site), std::memory_order_relaxed);
    site.next_ = sites;
    sites = &site;
    site.registered_.store(true, std::memory_order_release);
  }
};

void set_global_subscriber(std::shared_ptr<Subscriber> subscriber) {
  Registry& registry = Registry::instance();
  {
    const std::lock_guard guard(registry.lock);
    std::swap(registry.global_owner, subscriber);
    {
      const std::lock_guard global_guard(registry.global_lock);
      registry.global = registry.global_owner;
      registry.has_global.store(registry.global != nullptr, std::memory_order_release);
    }
    registry.rebuild();
  }
  // `subscriber` now holds the previous one, released outside the locks.
}

ScopedSubscriber::ScopedSubscriber(Subscriber& subscriber)
    : subscriber_(subscriber), previous_(scoped_current) {
  Registry& registry = Registry::instance();
  const std::lock_guard guard(registry.lock);
  next_ = registry.scopes;
  registry.scopes = this;
  scoped_current = &subscriber_;
  registry.rebuild();
}

ScopedSubscriber::~ScopedSubscriber() {
  Registry& registry = Registry::instance();
  const std::lock_guard guard(registry.lock);
  scoped_current = previous_;
  for (ScopedSubscriber** link = &registry.scopes; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      break;
    }
  }
  registry.rebuild();
}

Dispatch Dispatch::query(EventSite& site) {
  if (!site.registered_.load(std::memory_order_acquire)) Registry::instance().register_site(site);
  const Interest interest = site.interest_.load(std::memory_order_relaxed);
  if (interest == Interest::Never) return {};

  std::shared_ptr<Subscriber> current;
  if (scoped_current != nullptr) {
    // The scope outlives every event of its own thread, so nothing is owned.
    current = std::shared_ptr<Subscriber>(std::shared_ptr<Subscriber>(), scoped_current);
  } else {
    current = Registry::instance().current_global();
  }
  if (current == nullptr) return {};
  if (interest == Interest::Sometimes &&
      !(admits(current->max_level(), site.metadata_.level) && current->enabled(site.metadata_))) {
    return {};
  }

  Dispatch dispatch;
  dispatch.site_ = &site;
  dispatch.subscriber_ = std::move(current);
  return dispatch;
}

void Dispatch::record(std::span<const Value> values) const {
  if (subscriber_ != nullptr) subscriber_->event(site_->metadata_, values);
}

}  // namespace norax_exchange::trace
