// Output-bound floors: what any planner must do at least to hand back its
// result, namely allocate the result's bytes and write each of them once.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <numeric>
#include <type_traits>
#include <utility>

namespace norax_bench {

/// `value` repeated over the shortest run of bytes that is a whole number of
/// values and of 16-byte blocks, so copies of `T` can be written with 16-byte
/// stores only.
template <class T>
struct StorePattern {
  static constexpr std::size_t BLOCK = 16;
  static constexpr std::size_t PERIOD = std::lcm(sizeof(T), BLOCK);
  static constexpr std::size_t BLOCKS = PERIOD / BLOCK;

  explicit StorePattern(const T& value) noexcept {
    for (std::size_t at = 0; at < PERIOD; at += sizeof(T))
      std::memcpy(bytes.data() + at, &value, sizeof(T));
  }

  alignas(BLOCK) std::array<unsigned char, PERIOD> bytes{};
};

/// Stores the blocks `I...` of the pattern at `out`, unrolled, so that the
/// compiler can keep the pattern's blocks in registers.
template <class T, std::size_t... I>
void store_blocks(unsigned char* out, const StorePattern<T>& pattern, std::index_sequence<I...>) noexcept {
  constexpr std::size_t BLOCK = StorePattern<T>::BLOCK;
  (std::memcpy(out + I * BLOCK, pattern.bytes.data() + I * BLOCK, BLOCK), ...);
}

/// Writes `count` copies of the pattern's value to `out` with plain 16-byte
/// stores, a shorter store for the last bytes when the total is not a whole
/// number of blocks.
template <class T>
void store_copies(T* out, std::size_t count, const StorePattern<T>& pattern) noexcept {
  using Pattern = StorePattern<T>;
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  const std::size_t total = count * sizeof(T);
  std::size_t done = 0;
  for (; done + Pattern::PERIOD <= total; done += Pattern::PERIOD)
    store_blocks(bytes + done, pattern, std::make_index_sequence<Pattern::BLOCKS>{});
  for (; done + Pattern::BLOCK <= total; done += Pattern::BLOCK)
    std::memcpy(bytes + done, pattern.bytes.data() + done % Pattern::PERIOD, Pattern::BLOCK);
  if (done < total) std::memcpy(bytes + done, pattern.bytes.data() + done % Pattern::PERIOD, total - done);
}

/// Writes one copy of the pattern's value to `out`: its whole blocks unrolled,
/// then the last bytes.
template <class T>
void store_value(T* out, const StorePattern<T>& pattern) noexcept {
  constexpr std::size_t BLOCK = StorePattern<T>::BLOCK;
  constexpr std::size_t WHOLE = sizeof(T) / BLOCK * BLOCK;
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  store_blocks(bytes, pattern, std::make_index_sequence<sizeof(T) / BLOCK>{});
  if constexpr (WHOLE < sizeof(T))
    std::memcpy(bytes + WHOLE, pattern.bytes.data() + WHOLE, sizeof(T) - WHOLE);
}

/// Marks a result with no part outside its allocation.
struct NoExtra {};

/// The floor of a result held in one allocation of `count` values: allocate,
/// write every value once with 16-byte stores, free. `extra` is written into a
/// local `E` alongside (the part of the result that lives outside the allocation).
template <class T, class E = NoExtra>
void allocation_floor(benchmark::State& state, std::size_t count, const T& value, const E& extra = {}) {
  const StorePattern<T> pattern(value);
  const StorePattern<E> extra_pattern(extra);
  std::allocator<T> allocator;
  for (auto _ : state) {
    T* out = allocator.allocate(count);
    store_copies(out, count, pattern);
    benchmark::DoNotOptimize(out);
    if constexpr (!std::is_empty_v<E>) {
      E local;
      store_value(&local, extra_pattern);
      benchmark::DoNotOptimize(local);
    }
    benchmark::ClobberMemory();
    allocator.deallocate(out, count);
  }
}

/// The lower bound of the same result: allocate, one `memset` of its bytes
/// (a non-zero byte, so that allocation and fill cannot merge into a zeroing
/// allocation), free.
template <class T, class E = NoExtra>
void allocation_memset(benchmark::State& state, std::size_t count) {
  std::allocator<T> allocator;
  for (auto _ : state) {
    T* out = allocator.allocate(count);
    std::memset(static_cast<void*>(out), 0x5A, count * sizeof(T));
    benchmark::DoNotOptimize(out);
    if constexpr (!std::is_empty_v<E>) {
      E local;
      std::memset(static_cast<void*>(&local), 0x5A, sizeof(E));
      benchmark::DoNotOptimize(local);
    }
    benchmark::ClobberMemory();
    allocator.deallocate(out, count);
  }
}

/// The floor of a result returned by value: write it once with 16-byte stores.
template <class T>
void value_floor(benchmark::State& state, const T& value) {
  const StorePattern<T> pattern(value);
  for (auto _ : state) {
    T local;
    store_value(&local, pattern);
    benchmark::DoNotOptimize(local);
  }
}

/// The lower bound of a result returned by value: one `memset` of its bytes.
template <class T>
void value_memset(benchmark::State& state) {
  for (auto _ : state) {
    T local;
    std::memset(static_cast<void*>(&local), 0x5A, sizeof(T));
    benchmark::DoNotOptimize(local);
  }
}

}  // namespace norax_bench
