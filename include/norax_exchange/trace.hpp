// The library's structured logging facade: static event sites, levels, and the
// subscriber an embedding application installs to receive the library's events.
//
// The library emits events and never installs a subscriber. With none
// installed, an event costs one relaxed atomic load and a comparison: it
// formats nothing, allocates nothing and never registers its site.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

namespace norax_exchange::trace {

/// Event levels, from the most severe to the most verbose.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

/// The most verbose level admitted; `Off` admits nothing.
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

/// True when `filter` lets events of `level` through.
constexpr bool admits(LevelFilter filter, Level level) noexcept {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

/// How much the subscribers want a site's events: not at all, decided event
/// by event, or every one.
enum class Interest : std::uint8_t { Never, Sometimes, Always };

/// What a site emits; every site of the library emits events.
enum class SiteKind : std::uint8_t { Event };

/// The fixed description of one emitting place.
struct Metadata {
  Level level;
  std::string_view target;
  std::string_view module_path;
  std::string_view file;
  std::uint32_t line;
  SiteKind kind;
  std::span<const std::string_view> fields;  // in value order; the first is "message"
};

/// One recorded field value: an unsigned integer (tile numbers and counts,
/// widened) or a text (the message and debug renderings). A text lives only
/// for the duration of the `Subscriber::event` call that carries it.
using Value = std::variant<std::uint64_t, std::string_view>;

/// Implemented by the embedding application to receive events. Every member
/// may be called from several threads at once. `register_site` and
/// `max_level` may be called while the facade holds its registration lock, so
/// they must not emit events or install or remove subscribers. A subscriber
/// only receives events whose level its `max_level` admits.
class Subscriber {
 public:
  virtual ~Subscriber() = default;

  /// Asked once per event site, when the site is first used and again when
  /// the set of subscribers changes. The default asks `enabled`.
  virtual Interest register_site(const Metadata& site) {
    return enabled(site) ? Interest::Always : Interest::Never;
  }

  /// The most verbose level this subscriber may want.
  virtual LevelFilter max_level() const { return LevelFilter::Trace; }

  /// Whether this subscriber wants the event about to be emitted at `site`.
  /// Asked per event when the site's cached interest is `Sometimes`, which is
  /// also the case when subscribers disagree; it must agree with `register_site`.
  virtual bool enabled(const Metadata& site) {
    static_cast<void>(site);
    return true;
  }

  /// One event: its site and one value per field of the site, in field order.
  virtual void event(const Metadata& site, std::span<const Value> values) = 0;
};

/// Installs `subscriber` as the process-wide subscriber, replacing any earlier
/// one; a null pointer removes it. Every registered site is asked again. An
/// event already being dispatched to the previous subscriber keeps it alive
/// until it returns. While one is installed, an event that may be wanted takes
/// a short internal lock to take hold of it. An event emitted while the
/// subscriber is being replaced goes to the previous subscriber if that one
/// wants it, or is dropped; it never reaches a subscriber that declined it.
void set_global_subscriber(std::shared_ptr<Subscriber> subscriber);

/// Makes `subscriber` the current subscriber of the calling thread for the
/// life of this object, ahead of the process-wide one; events of other threads
/// never reach it. Scopes nest and must end in reverse order on the thread
/// that opened them. The subscriber must outlive the scope.
class ScopedSubscriber {
 public:
  explicit ScopedSubscriber(Subscriber& subscriber);
  ~ScopedSubscriber();
  ScopedSubscriber(const ScopedSubscriber&) = delete;
  ScopedSubscriber& operator=(const ScopedSubscriber&) = delete;

 private:
  friend struct Registry;

  Subscriber& subscriber_;
  Subscriber* previous_;              // the thread's current subscriber before this scope
  ScopedSubscriber* next_ = nullptr;  // every thread's live scopes, under the registration lock
};

namespace detail {
// The most verbose level any live subscriber wants. Read without locking at
// every event; written only by the facade when subscribers change.
inline constinit std::atomic<LevelFilter> max_level{LevelFilter::Off};
}  // namespace detail

/// The facade's current global level.
inline LevelFilter max_level() noexcept {
  return detail::max_level.load(std::memory_order_relaxed);
}

/// The static record of one emitting place. It registers with the facade on
/// its first event that passes the level test, caching the subscribers'
/// interest, and lives for the whole run.
class EventSite {
 public:
  constexpr explicit EventSite(Metadata metadata) noexcept : metadata_(metadata) {}
  EventSite(const EventSite&) = delete;
  EventSite& operator=(const EventSite&) = delete;

  [[nodiscard]] const Metadata& metadata() const noexcept { return metadata_; }

 private:
  friend struct Registry;
  friend class Dispatch;

  const Metadata metadata_;
  // The cached interest, in one word so that an event reads a consistent set:
  // bits 0-1 hold the interest of every live subscriber taken together, bits
  // 2-3 the process-wide subscriber's own interest, and bits 4-63 the install
  // number of the process-wide subscriber both were worked out with. Zero is
  // "never" for everyone.
  std::atomic<std::uint64_t> interest_{0};
  std::atomic<bool> registered_{false};
  EventSite* next_ = nullptr;  // registered sites, under the registration lock
};

/// The answer to one event's enabled query: empty when nobody wants the event,
/// else it holds the wanting subscriber until the event has been recorded.
class Dispatch {
 public:
  Dispatch() noexcept = default;

  explicit operator bool() const noexcept { return subscriber_ != nullptr; }

  /// Hands the event's values, one per field in field order, to the subscriber.
  void record(std::span<const Value> values) const;

 private:
  friend Dispatch enabled(EventSite& site);
  static Dispatch query(EventSite& site);

  const EventSite* site_ = nullptr;
  std::shared_ptr<Subscriber> subscriber_;
};

/// The level test, then the site's interest (registering it on first use),
/// then the current subscriber's enabled query.
[[nodiscard]] inline Dispatch enabled(EventSite& site) {
  if (!admits(max_level(), site.metadata().level)) [[likely]]
    return {};
  return Dispatch::query(site);
}

}  // namespace norax_exchange::trace

/// Declares the static event site `name` of the place where it stands: target
/// and module path `norax_exchange`, this file and line, and `field_names` (a
/// constant array whose first name is "message").
#define NORAX_EVENT_SITE(name, level, field_names)                     \
  static constinit ::norax_exchange::trace::EventSite name {           \
    ::norax_exchange::trace::Metadata {                                \
      (level), "norax_exchange", "norax_exchange", __FILE__, __LINE__, \
          ::norax_exchange::trace::SiteKind::Event, (field_names)      \
    }                                                                  \
  }
