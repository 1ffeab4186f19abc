// The two host transfer planners, the chunk count and the chunk debug
// rendering.
//
// The planners give the result of the chunk loop `plan_host_transfer` with the
// two header builders, without walking it: the transfer is cut into a few runs
// of equal chunks (`host_chunk_runs.hpp`), the transfer is tested once per run
// for every way a header or an advance of the loop could fail, each run's
// first header and what its words gain from one chunk to the next are put
// together from the header builders' field builders, and the chunks are then
// written run by run, each the one before it plus fixed increments.
#include "norax_exchange/host_transfer.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <ostream>
#include <utility>

#include "chunk_blocks.hpp"
#include "host_chunk_runs.hpp"

namespace norax_exchange {

std::ostream& operator<<(std::ostream& out, const HostTransferChunk& chunk) {
  return out << "HostTransferChunk { tile_address: " << chunk.tile_address
             << ", host_offset: " << chunk.host_offset << ", bytes: " << chunk.bytes
             << ", header: " << chunk.header << " }";
}

// The counted bytes are cut page by page: the first page from `host_offset`,
// then whole pages, each cut as the page at offset 0 (the rule sees an offset
// only through its place in its page and in its 64-byte unit), then the rest.
// A chunk never crosses a page and 2^32 is a page boundary, so the chunks
// that start below 2^32 are exactly the chunks of the bytes below it.
std::size_t detail::count_host_chunks(std::uint32_t host_offset, std::uint32_t bytes,
                                      std::uint32_t long_max_bytes) noexcept {
  const std::uint64_t below_limit = (std::uint64_t{1} << 32) - host_offset;
  const auto counted = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, below_limit));
  const std::uint32_t page_rest = HOST_PAGE_BYTES - host_offset % HOST_PAGE_BYTES;
  const std::uint32_t first = std::min(counted, page_rest);
  const std::uint32_t rest = counted - first;
  return page_chunks(host_offset, first, long_max_bytes) +
         std::size_t{rest / HOST_PAGE_BYTES} * page_chunks(0, HOST_PAGE_BYTES, long_max_bytes) +
         page_chunks(0, rest % HOST_PAGE_BYTES, long_max_bytes);
}

namespace {

enum class Direction : std::uint8_t { HostToTile, TileToHost };

// Entry checks shared by both directions: a non-zero whole-word size and a
// host offset on a word boundary; the tile address alignment differs.
bool accepts_transfer(std::uint32_t tile_address, std::uint32_t tile_alignment, std::uint32_t host_offset,
                      std::uint32_t bytes) {
  return bytes != 0 && bytes % 4 == 0 && tile_address % tile_alignment == 0 && host_offset % 4 == 0;
}

// ---------------------------------------------------------------------------
// Whole-transfer checks.

// The first host offset a short header cannot carry: its offset field counts
// 4-byte units, so 2^27 units reach 2^29 bytes.
constexpr std::uint64_t SHORT_HOST_OFFSET_LIMIT = (std::uint64_t{detail::header_word1::HOST_OFFSET.max()} + 1)
                                                  << detail::SHORT_UNIT_SHIFT;
static_assert(SHORT_HOST_OFFSET_LIMIT == std::uint64_t{1} << 29);

// Whether the header builder accepts every chunk of the transfer cut into
// `runs`, tested once per run instead of once per chunk, given a route tile the
// builders accept. Every chunk has its run's size, and the sizes the rule
// picks always fit a class (`Short` for up to 60 bytes at a word offset,
// `Long` for whole 64-byte units at a 64-byte boundary); the offsets of a run
// of two or more advance by 32 bytes or whole 64-byte units, so every chunk
// of a run fits the class of the first and, host-to-tile, keeps the first's
// place in its 32-byte slot. What is left are bounds that addresses, which
// only grow, cross once, so the first or the last chunk of a run shows them:
// - a `Short` header at a host offset of 2^29 or more (of the offset field
//   only a `Short` offset can overflow), tested at the last chunk;
// - host-to-tile, a tile address below the window or off a 32-byte slot,
//   tested at the first chunk, or at the window's end or past it, tested at
//   the last.
// These bounds state the builders' failures a second time, kept so that a
// transfer of thousands of chunks is tested once per run; the reference tests
// pin the planners to the builders around every one of them.
template <std::size_t CAPACITY>
bool runs_build(Direction direction, std::uint32_t tile_address, std::uint32_t host_offset,
                const detail::ChunkRuns<CAPACITY>& runs) noexcept {
  for (const detail::ChunkRun& run : runs) {
    const std::uint64_t last_host =
        std::uint64_t{run.host_offset} + std::uint64_t{run.bytes} * (run.chunks - 1);
    if (run.bytes <= detail::SHORT_MAX_BYTES && last_host >= SHORT_HOST_OFFSET_LIMIT) return false;
    if (direction == Direction::HostToTile) {
      const std::uint64_t first_tile = std::uint64_t{tile_address} + (run.host_offset - host_offset);
      const std::uint64_t last_tile = first_tile + (last_host - run.host_offset);
      if (first_tile < EXCHANGE_WINDOW_BASE || first_tile % detail::EXCHANGE_SLOT_BYTES != 0 ||
          last_tile >= detail::EXCHANGE_WINDOW_END) {
        return false;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The headers of a run.

// The first chunk of a run and what its header words gain from one chunk to
// the next; both addresses gain the chunk's bytes.
struct RunStart {
  std::uint32_t tile_address;
  std::uint32_t host_offset;
  std::uint32_t bytes;
  HostPacketHeader header;
  HostPacketHeader step;
};

// The first chunk of `run`, whose tile address is `tile_address`, in a
// transfer that passed `runs_build`, and what its header gains from one chunk
// to the next. The header is put together as the direction's header builder
// does, from the same field builders: the size class, the offset-and-length
// field of word1, and host-to-tile the exchange slot of word0; the step is the
// difference between the second chunk's fields and the first's.
//
// Chunk `i` of the run has the first's header plus `i` steps: a header is its
// opcode, route and fields or'ed together in disjoint bits, so or-ing is
// adding; along a run only the host offset in units (word1) and, host-to-tile,
// the exchange slot (word0) change, each by the same amount from one chunk to
// the next, and the last chunk's fields fit theirs, so no add carries out of
// a field.
template <Direction DIRECTION>
RunStart run_start(std::uint16_t physical_tile, std::uint32_t tile_address,
                   const detail::ChunkRun& run) noexcept {
  const Result<HostPacketSize> size = host_packet_size(run.host_offset, run.bytes);
  assert(size.has_value());
  const bool is_long = *size == HostPacketSize::Long;
  const std::uint32_t field = *host_address_length(run.host_offset, run.bytes, *size);
  HostPacketHeader header{
      0, host_route_word1(physical_tile) | detail::header_word1::OFFSET_AND_LENGTH.place(field)};
  HostPacketHeader step{0, 0};
  if (run.chunks >= 2)
    step.word1 = *host_address_length(run.host_offset + run.bytes, run.bytes, *size) - field;
  if constexpr (DIRECTION == Direction::HostToTile) {
    const std::uint32_t slot = *detail::exchange_address(tile_address);
    header.word0 = (is_long ? detail::HOST_TO_TILE_LONG_OPCODE : detail::HOST_TO_TILE_SHORT_OPCODE) |
                   host_route_word0(physical_tile) | detail::header_word0::EXCHANGE_ADDRESS.place(slot);
    if (run.chunks >= 2) step.word0 = *detail::exchange_address(tile_address + run.bytes) - slot;
  } else {
    header.word0 = (is_long ? detail::TILE_TO_HOST_LONG_OPCODE : detail::TILE_TO_HOST_SHORT_OPCODE) |
                   host_route_word0(physical_tile);
  }
  return RunStart{tile_address, run.host_offset, run.bytes, header, step};
}

// ---------------------------------------------------------------------------
// Writing the chunks.

// Chunk `i` of a run: the first plus `i` steps. Only asked for chunks of the
// run, whose words are exact (see `run_start`).
HostTransferChunk chunk_at(const RunStart& run, std::uint32_t i) noexcept {
  return HostTransferChunk{
      run.tile_address + i * run.bytes, run.host_offset + i * run.bytes, run.bytes,
      HostPacketHeader{run.header.word0 + i * run.step.word0, run.header.word1 + i * run.step.word1}};
}

// Chunks `first` to `first` + 3 of a run, and what their words gain in four
// steps: both addresses four times the chunk's bytes, the size nothing, the
// header words four times their steps.
struct FourFrom {
  detail::ChunkFour group;  // left unset until filled: clearing it first would cost a string store
  detail::ChunkFour step;

  FourFrom(const RunStart& run, std::uint32_t first) noexcept {
    const HostTransferChunk advance{4 * run.bytes, 4 * run.bytes, 0,
                                    HostPacketHeader{4 * run.step.word0, 4 * run.step.word1}};
    for (std::uint32_t k = 0; k < 4; ++k) {
      group[k] = chunk_at(run, first + k);
      step[k] = advance;
    }
  }
};

// The fewest chunks handed to the block writer: its setup (a call, a
// processor check, the first group laid out in memory and read back with wide
// loads, and in the wide form a block of eight laid out the same way) costs
// more than its wide stores save on a few chunks, which are written one by one.
constexpr std::uint32_t BLOCK_WRITER_MIN_CHUNKS = 64;

// Writes chunks `first` to `first` + `count` - 1 of a run to `out`. A long run
// goes in groups of four to the block writer, each group the four before it
// plus four steps; what is left, or a short run, is written one chunk at a
// time. Every group computed holds chunks of the run, whose words are exact,
// so no add passes 32 bits.
void write_run(HostTransferChunk* out, const RunStart& run, std::uint32_t first,
               std::uint32_t count) noexcept {
  std::uint32_t i = 0;
  if (count >= BLOCK_WRITER_MIN_CHUNKS) {
    const FourFrom four(run, first);
    detail::write_chunk_blocks(out, four.group, four.step, count / 4);
    i = count / 4 * 4;
  }
  for (; i < count; ++i)
    out[i] = chunk_at(run, first + i);
}

// Builds a plan's list through a small stage: the list can only grow by the
// vector's own insertions, and writing the stage and appending it in one copy
// costs less than constructing each chunk in place, where every append also
// updates the vector's end, or than sizing the list first, which writes every
// chunk twice.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::vector<HostTransferChunk>& out) noexcept : out_(out) {}

  // Appends the `count` chunks of a run.
  void append(const RunStart& run, std::uint32_t count) {
    for (std::uint32_t done = 0; done != count;) {
      if (staged_ == stage_.size()) flush();
      const auto room = static_cast<std::uint32_t>(stage_.size() - staged_);
      const std::uint32_t taken = std::min(count - done, room);
      write_run(stage_.data() + staged_, run, done, taken);
      staged_ += taken;
      done += taken;
    }
  }

  // Appends what is still staged.
  void flush() {
    out_.insert(out_.end(), stage_.begin(), stage_.begin() + static_cast<std::ptrdiff_t>(staged_));
    staged_ = 0;
  }

 private:
  std::vector<HostTransferChunk>& out_;
  // 10 KB, well inside the first-level cache beside the lines being appended
  // to, and few copies and run starts per plan. Aligned to a cache line:
  // chunk `i` then starts 20 * `i` bytes past a line boundary, on a 16-byte
  // boundary whenever `i` is a multiple of four and on a 32-byte one whenever
  // it is a multiple of eight, so the 16-byte stores of a group, and the
  // 32-byte stores of a block of eight, written there never straddle two lines
  // (from a start 8 bytes off a 16-byte boundary every fourth 16-byte store
  // would, and cost two).
  alignas(64) std::array<HostTransferChunk, 512> stage_;
  std::size_t staged_ = 0;
};

// ---------------------------------------------------------------------------

// The plan of a transfer whose runs build. The list is made inside the result
// that is returned, so it is never moved.
template <Direction DIRECTION, std::size_t CAPACITY>
Result<std::vector<HostTransferChunk>> write_plan(std::uint16_t physical_tile, std::uint32_t tile_address,
                                                  std::uint32_t host_offset,
                                                  const detail::ChunkRuns<CAPACITY>& runs) {
  Result<std::vector<HostTransferChunk>> plan{std::in_place};
  plan->reserve(runs.chunks);
  ChunkWriter writer(*plan);
  for (const detail::ChunkRun& run : runs)
    writer.append(run_start<DIRECTION>(physical_tile, tile_address + (run.host_offset - host_offset), run),
                  run.chunks);
  writer.flush();
  return plan;
}

// The chunk loop with the direction's header builder, for a transfer that has
// passed its entry checks. Every way the loop can fail is tested before the
// list is allocated: the route tile, the same for every header; an advance
// past 32 bits, which happens exactly when the transfer's end passes them,
// since addresses only grow and the last advance reaches the end; and the
// other header failures (see `runs_build`). The loop returns no partial plan
// and every failure is `HostPacket`, so the first failure's place does not
// matter.
template <Direction DIRECTION, std::uint32_t LONGEST>
Result<std::vector<HostTransferChunk>> plan_transfer(std::uint16_t physical_tile, std::uint32_t tile_address,
                                                     std::uint32_t host_offset, std::uint32_t bytes) {
  constexpr std::uint64_t last_address = std::numeric_limits<std::uint32_t>::max();
  if (std::uint64_t{tile_address} + bytes > last_address ||
      std::uint64_t{host_offset} + bytes > last_address) {
    return std::unexpected(ExchangeError::HostPacket());
  }
  if (auto valid = detail::validate_host_route_tile(physical_tile); !valid)
    return std::unexpected(valid.error());
  const detail::ChunkRuns runs = detail::cut_transfer<LONGEST>(host_offset, bytes);
  if (!runs_build(DIRECTION, tile_address, host_offset, runs))
    return std::unexpected(ExchangeError::HostPacket());
  return write_plan<DIRECTION>(physical_tile, tile_address, host_offset, runs);
}

}  // namespace

Result<std::vector<HostTransferChunk>> plan_host_to_tile(std::uint16_t physical_tile,
                                                         std::uint32_t tile_address,
                                                         std::uint32_t host_offset, std::uint32_t bytes) {
  if (!accepts_transfer(tile_address, detail::EXCHANGE_SLOT_BYTES, host_offset, bytes)) {
    return std::unexpected(ExchangeError::HostPacket());
  }
  return plan_transfer<Direction::HostToTile, HOST_TO_TILE_MAX_BYTES>(physical_tile, tile_address,
                                                                      host_offset, bytes);
}

Result<std::vector<HostTransferChunk>> plan_tile_to_host(std::uint16_t physical_tile,
                                                         std::uint32_t tile_address,
                                                         std::uint32_t host_offset, std::uint32_t bytes) {
  if (!accepts_transfer(tile_address, 4, host_offset, bytes))
    return std::unexpected(ExchangeError::HostPacket());
  return plan_transfer<Direction::TileToHost, TILE_TO_HOST_MAX_BYTES>(physical_tile, tile_address,
                                                                      host_offset, bytes);
}

}  // namespace norax_exchange
