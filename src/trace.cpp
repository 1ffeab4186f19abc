// The logging facade's process-wide state: the registered event sites, the
// process-wide subscriber and every thread's scoped subscribers.
#include "norax_exchange/trace.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

namespace norax_exchange::trace {
namespace {

// The calling thread's scoped subscriber, ahead of the process-wide one.
thread_local Subscriber* scoped_current = nullptr;

// The layout of a site's cached interest word (see `EventSite::interest_`).
constexpr unsigned COMBINED_SHIFT = 0;
constexpr unsigned GLOBAL_SHIFT = 2;
constexpr unsigned INSTALL_SHIFT = 4;
constexpr std::uint64_t INTEREST_MASK = 0x3;
constexpr std::uint64_t INSTALL_LIMIT = std::uint64_t{1} << (64 - INSTALL_SHIFT);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

struct CachedInterest {
  Interest combined;      // of every live subscriber taken together
  Interest global;        // of the process-wide subscriber alone
  std::uint64_t install;  // which process-wide subscriber `global` belongs to
};

constexpr std::uint64_t pack(const CachedInterest& cached) noexcept {
  return (cached.install << INSTALL_SHIFT) |
         (std::uint64_t{static_cast<std::uint8_t>(cached.global)} << GLOBAL_SHIFT) |
         (std::uint64_t{static_cast<std::uint8_t>(cached.combined)} << COMBINED_SHIFT);
}

constexpr CachedInterest unpack(std::uint64_t word) noexcept {
  return {static_cast<Interest>((word >> COMBINED_SHIFT) & INTEREST_MASK),
          static_cast<Interest>((word >> GLOBAL_SHIFT) & INTEREST_MASK), word >> INSTALL_SHIFT};
}

// True when every pair of interests comes back unchanged through `pack` and
// `unpack`, beside install numbers that set none, the lowest, alternate or all
// of their field's bits: then the three fields neither overlap nor lose bits.
constexpr bool packing_round_trips() noexcept {
  constexpr std::array INTERESTS{Interest::Never, Interest::Sometimes, Interest::Always};
  constexpr std::array<std::uint64_t, 5> INSTALLS{0, 1, 0x5555'5555'5555'5555 & (INSTALL_LIMIT - 1),
                                                  0xAAAA'AAAA'AAAA'AAAA & (INSTALL_LIMIT - 1),
                                                  INSTALL_LIMIT - 1};
  for (const Interest combined : INTERESTS) {
    for (const Interest global : INTERESTS) {
      for (const std::uint64_t install : INSTALLS) {
        const CachedInterest back = unpack(pack({combined, global, install}));
        if (back.combined != combined || back.global != global || back.install != install) return false;
      }
    }
  }
  return true;
}

static_assert(packing_round_trips(), "the fields of the interest word must not overlap");
static_assert(unpack(0).combined == Interest::Never && unpack(0).global == Interest::Never);

// What one subscriber wants of `site`: nothing when its level excludes the
// site's, else its answer to `register_site`.
Interest interest_of(Subscriber& subscriber, const Metadata& site) {
  return admits(subscriber.max_level(), site.level) ? subscriber.register_site(site) : Interest::Never;
}

// The per-event question put to the subscriber that is about to receive it.
bool wants(Subscriber& subscriber, const Metadata& site) {
  return admits(subscriber.max_level(), site.level) && subscriber.enabled(site);
}

}  // namespace

// Registration: sites and subscribers meet here, under one lock that the
// event path takes only to register a site on its first event.
struct Registry {
  std::mutex lock;
  EventSite* sites = nullptr;                // every registered site
  ScopedSubscriber* scopes = nullptr;        // every live scope of every thread
  std::shared_ptr<Subscriber> global_owner;  // under `lock`, for re-registration
  // Numbers every installation of a process-wide subscriber, so that a site's
  // cached interest names the subscriber it was worked out with. Under `lock`.
  // Sixty bits last for centuries even at one installation per nanosecond.
  std::uint64_t global_install = 0;

  // What the event path reads. A copy is taken under its own small lock, so an
  // event holds the subscriber it was dispatched to even if it is removed
  // meanwhile; threads see `has_global` first and skip the lock when none is set.
  std::mutex global_lock;
  std::shared_ptr<Subscriber> global;
  std::uint64_t global_published_install = 0;  // `global_install` of `global`
  std::atomic<bool> has_global{false};

  struct GlobalCopy {
    std::shared_ptr<Subscriber> subscriber;
    std::uint64_t install = 0;
  };

  GlobalCopy current_global() {
    if (!has_global.load(std::memory_order_acquire)) return {};
    const std::lock_guard guard(global_lock);
    return {global, global_published_install};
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

  // The cached interest word of `site` for the live subscribers. The combined
  // interest is never or always when they all agree, else sometimes (the
  // enabled query then decides per event for the subscriber current on the
  // emitting thread); the process-wide subscriber's own interest is kept
  // beside it, tagged with its install number. Each subscriber is asked once.
  // Under the lock.
  std::uint64_t interest_in(const EventSite& site) {
    bool any = false;
    bool all_never = true;
    bool all_always = true;
    const auto combine = [&](Interest interest) {
      any = true;
      all_never = all_never && interest == Interest::Never;
      all_always = all_always && interest == Interest::Always;
    };
    const Interest global_interest =
        global_owner ? interest_of(*global_owner, site.metadata_) : Interest::Never;
    if (global_owner) combine(global_interest);
    for (ScopedSubscriber* scope = scopes; scope != nullptr; scope = scope->next_)
      combine(interest_of(scope->subscriber_, site.metadata_));
    const Interest combined = !any || all_never ? Interest::Never
                              : all_always      ? Interest::Always
                                                : Interest::Sometimes;
    return pack({combined, global_interest, global_install});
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

// An event may load the new subscriber while a site still holds the interest
// worked out for the previous one, or the other way round; the install number
// in both tells it so, and such an event is dropped.
void set_global_subscriber(std::shared_ptr<Subscriber> subscriber) {
  Registry& registry = Registry::instance();
  {
    const std::lock_guard guard(registry.lock);
    std::swap(registry.global_owner, subscriber);
    ++registry.global_install;
    {
      const std::lock_guard global_guard(registry.global_lock);
      registry.global = registry.global_owner;
      registry.global_published_install = registry.global_install;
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

// The interest an event acts on must have been worked out with the subscriber
// it goes to. A scoped subscriber is live from before its thread's first event
// to after its last, and every cached interest written meanwhile counted it,
// so the combined interest holds for it. The process-wide subscriber can be
// replaced between reading the cache and taking hold of the subscriber, so it
// acts on its own cached interest, and only when that carries its install number.
Dispatch Dispatch::query(EventSite& site) {
  if (!site.registered_.load(std::memory_order_acquire)) Registry::instance().register_site(site);
  const CachedInterest cached = unpack(site.interest_.load(std::memory_order_relaxed));
  if (cached.combined == Interest::Never) return {};

  std::shared_ptr<Subscriber> current;
  Interest interest = Interest::Never;
  if (scoped_current != nullptr) {
    // The scope outlives every event of its own thread, so nothing is owned.
    current = std::shared_ptr<Subscriber>(std::shared_ptr<Subscriber>(), scoped_current);
    interest = cached.combined;
  } else {
    Registry::GlobalCopy global = Registry::instance().current_global();
    if (global.subscriber == nullptr || global.install != cached.install) return {};
    current = std::move(global.subscriber);
    interest = cached.global;
  }
  if (interest == Interest::Never) return {};
  if (interest == Interest::Sometimes && !wants(*current, site.metadata_)) return {};

  Dispatch dispatch;
  dispatch.site_ = &site;
  dispatch.subscriber_ = std::move(current);
  return dispatch;
}

void Dispatch::record(std::span<const Value> values) const {
  if (subscriber_ != nullptr) subscriber_->event(site_->metadata_, values);
}

}  // namespace norax_exchange::trace
