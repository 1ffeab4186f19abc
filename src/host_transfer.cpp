// The two host transfer planners and the chunk debug rendering.
//
// The planners give the result of the chunk loop `plan_host_transfer` with the
// two header builders, without walking it: the chunk sizes depend only on the
// host offset and the bytes left, so a transfer is cut in closed form into a few
// runs of equal chunks, the transfer is tested once for every way a header or
// an advance of the loop could fail, and the headers are then written run by
// run, each chunk the one before it plus fixed increments.
#include "norax_exchange/host_transfer.hpp"

#include "chunk_blocks.hpp"
#include "word_vectors.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <ostream>
#include <type_traits>
#include <utility>

namespace norax_exchange {

std::ostream& operator<<(std::ostream& out, const HostTransferChunk& chunk) {
  return out << "HostTransferChunk { tile_address: " << chunk.tile_address
             << ", host_offset: " << chunk.host_offset << ", bytes: " << chunk.bytes
             << ", header: " << chunk.header << " }";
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
// The shape of a transfer: runs of equal chunks.

// `chunks` consecutive chunks of `bytes` each, the first at `host_offset`.
struct ChunkRun {
  std::uint32_t host_offset;
  std::uint32_t bytes;
  std::uint32_t chunks;
};

// The chunks of a transfer as runs, in transfer order. Eight runs always
// suffice: four in the first page, one of whole pages, three in the last.
struct TransferShape {
  std::array<ChunkRun, 8> runs;  // the first `run_count` hold the runs
  std::size_t run_count = 0;
  std::size_t chunk_count = 0;

  void add(std::uint32_t host_offset, std::uint32_t bytes, std::uint32_t chunks) noexcept {
    if (chunks == 0) return;
    runs[run_count++] = ChunkRun{host_offset, bytes, chunks};
    chunk_count += chunks;
  }
};

// The chunks the size rule cuts from `bytes` at `host_offset`, which lies on a
// 64-byte boundary, when the bytes end no later than the host page: the host
// offset stays on a 64-byte boundary while chunks of whole units are taken, so
// the rule takes `LONGEST` while that much is left, then what is left in whole
// 64-byte units, then the rest below 64 bytes (a multiple of 4, so at most 60)
// as one `Short` chunk.
template <std::uint32_t LONGEST>
void add_aligned(TransferShape& shape, std::uint32_t host_offset, std::uint32_t bytes) {
  const std::uint32_t longs = bytes / LONGEST;
  shape.add(host_offset, LONGEST, longs);
  host_offset += longs * LONGEST;
  bytes -= longs * LONGEST;
  const std::uint32_t units = bytes - bytes % detail::LONG_UNIT_BYTES;
  shape.add(host_offset, units, units != 0 ? 1 : 0);
  host_offset += units;
  bytes -= units;
  shape.add(host_offset, bytes, bytes != 0 ? 1 : 0);
}

// Adds to an empty `shape` the chunks of the size rule
// (`detail::host_chunk_bytes`) for a whole transfer, page by page: the first page from `host_offset`, the
// whole pages, the last page. The caller has checked that `host_offset` + `bytes` stays within 32 bits and
// that `LONGEST` is a multiple of 64 dividing a page.
//
// First page, `first` bytes (the transfer or the page rest, whichever is less):
// - on a 64-byte boundary: as `add_aligned`;
// - off it, with at most 60 bytes: one chunk of them;
// - at an odd multiple of 32: one 32-byte chunk reaches a 64-byte boundary,
//   then as `add_aligned`;
// - at any other offset the offset stays off a 32-byte boundary, so the rule
//   takes 32 bytes while more than 60 are left, then the rest (32 to 60 bytes).
// Every later page starts on a page boundary: each whole page is
// `HOST_PAGE_BYTES / LONGEST` chunks of `LONGEST`, and the last page as
// `add_aligned`.
template <std::uint32_t LONGEST>
void cut_transfer(TransferShape& shape, std::uint32_t host_offset, std::uint32_t bytes) {
  const std::uint32_t page_rest = HOST_PAGE_BYTES - host_offset % HOST_PAGE_BYTES;
  const std::uint32_t first = std::min(bytes, page_rest);
  if (host_offset % detail::LONG_UNIT_BYTES == 0) {
    add_aligned<LONGEST>(shape, host_offset, first);
  } else if (first <= detail::SHORT_MAX_BYTES) {
    shape.add(host_offset, first, 1);
  } else if (host_offset % 32 == 0) {
    shape.add(host_offset, 32, 1);
    add_aligned<LONGEST>(shape, host_offset + 32, first - 32);
  } else {
    const std::uint32_t halves = (first - detail::SHORT_MAX_BYTES + 31) / 32;
    shape.add(host_offset, 32, halves);
    shape.add(host_offset + 32 * halves, first - 32 * halves, 1);
  }
  const std::uint32_t rest = bytes - first;
  const std::uint32_t page = host_offset + first;  // a page boundary when anything is left
  const std::uint32_t pages = rest / HOST_PAGE_BYTES;
  shape.add(page, LONGEST, pages * (HOST_PAGE_BYTES / LONGEST));
  add_aligned<LONGEST>(shape, page + pages * HOST_PAGE_BYTES, rest % HOST_PAGE_BYTES);
}

// ---------------------------------------------------------------------------
// Whole-transfer checks.

// Whether every header of the transfer builds and no advance passes 32 bits,
// tested once for the transfer instead of once per chunk. All of these
// failures are `HostPacket` and the loop returns no partial plan, so the plan
// fails exactly when one of them happens at some chunk, whichever comes first:
// - the route tile: the same for every header, tested by the first;
// - an advance past 32 bits: addresses only grow, and the last advance reaches
//   the transfer's end, so one happens exactly when the end passes 32 bits;
// - a `Short` header at a host offset of 2^29 or more: the sizes the rule
//   picks always fit a class (`Short` for up to 60 bytes, `Long` for whole
//   64-byte units at a 64-byte boundary), and of the field only a `Short`
//   offset can overflow, so each run of `Short` chunks is tested at its last;
// - host-to-tile, a chunk tile address below the window, off a 32-byte slot or
//   at the window's end or past it: tile addresses advance with host offsets,
//   chunks of a run of two or more are 32 bytes or whole 64-byte units, so
//   each run keeps the slot alignment of its first chunk, and the last chunk
//   of a run has its highest address.
// `shape` is the shape of the transfer, only cut once the end is known to stay
// within 32 bits.
// The first host offset a short header cannot carry: its offset field counts
// 4-byte units, so 2^27 units reach 2^29 bytes.
constexpr std::uint64_t SHORT_HOST_OFFSET_LIMIT = (std::uint64_t{detail::header_word1::HOST_OFFSET.max()} + 1)
                                                  << detail::SHORT_UNIT_SHIFT;
static_assert(SHORT_HOST_OFFSET_LIMIT == std::uint64_t{1} << 29);

bool shape_builds(Direction direction, std::uint32_t tile_address, std::uint32_t host_offset,
                  const TransferShape& shape) {
  for (std::size_t r = 0; r < shape.run_count; ++r) {
    const ChunkRun& run = shape.runs[r];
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
// Writing the chunks.

// The first chunk of a run and what its header words gain from one chunk to
// the next; both addresses gain the chunk's bytes.
struct RunStart {
  std::uint32_t tile_address;
  std::uint32_t host_offset;
  std::uint32_t bytes;
  std::uint32_t word0;
  std::uint32_t word1;
  std::uint32_t word0_step;
  std::uint32_t word1_step;
};

// The first chunk of `run`, whose tile address is `tile_address`, with the
// headers of the builders for a transfer that passed `shape_builds`:
// - the class follows from the size: `Short` up to 60 bytes, else `Long`;
// - word1 is the route bit (bit 31) or'ed with a field below 2^31, so or-ing
//   is adding; the field is the host offset in units above the length, and the
//   offset and the chunk are whole units, so a chunk later it has grown by the
//   chunk's units times 16;
// - host-to-tile, word0 holds the exchange address below the fixed bits and the
//   route, and the address of a tile address below the window's end is at most
//   511, so or-ing is adding there too; a chunk of whole slots later it has
//   grown by the chunk's slots.
template <Direction DIRECTION>
RunStart run_start(std::uint16_t physical_tile, std::uint32_t tile_address, const ChunkRun& run) noexcept {
  const bool is_long = run.bytes > detail::SHORT_MAX_BYTES;
  const unsigned shift = is_long ? detail::LONG_UNIT_SHIFT : detail::SHORT_UNIT_SHIFT;
  const std::uint32_t units = run.bytes >> shift;
  const std::uint32_t length = is_long && run.bytes == detail::LONG_MAX_BYTES ? 0 : units;
  const std::uint32_t word1 = host_route_word1(physical_tile) +
                              detail::header_word1::HOST_OFFSET.place(run.host_offset >> shift) + length;
  RunStart start{
      tile_address, run.host_offset, run.bytes, 0, word1, 0, detail::header_word1::HOST_OFFSET.place(units)};
  if constexpr (DIRECTION == Direction::HostToTile) {
    const std::uint32_t opcode =
        is_long ? detail::HOST_TO_TILE_LONG_OPCODE : detail::HOST_TO_TILE_SHORT_OPCODE;
    start.word0 = (opcode | host_route_word0(physical_tile)) +
                  (tile_address - EXCHANGE_WINDOW_BASE) / detail::EXCHANGE_SLOT_BYTES;
    start.word0_step = run.bytes / detail::EXCHANGE_SLOT_BYTES;
  } else {
    const std::uint32_t opcode =
        is_long ? detail::TILE_TO_HOST_LONG_OPCODE : detail::TILE_TO_HOST_SHORT_OPCODE;
    start.word0 = opcode | host_route_word0(physical_tile);
  }
  return start;
}

// Chunk `i` of a run: the first plus `i` steps. Only asked for chunks of the
// run, whose words are exact (see `run_start`).
HostTransferChunk chunk_at(const RunStart& run, std::uint32_t i) noexcept {
  return HostTransferChunk{run.tile_address + i * run.bytes, run.host_offset + i * run.bytes, run.bytes,
                           HostPacketHeader{run.word0 + i * run.word0_step, run.word1 + i * run.word1_step}};
}

using detail::Quad;

// Four consecutive chunks of a run, their twenty words as five quads.
struct FourChunks {
  std::array<Quad, 5> quads;
};
static_assert(sizeof(HostTransferChunk) == 20 && sizeof(FourChunks) == 4 * sizeof(HostTransferChunk) &&
                  std::is_trivially_copyable_v<HostTransferChunk>,
              "four chunks are twenty words");

// Chunks `first` to `first` + 3 of a run, and what their words gain in four
// steps. Both are laid out in memory and copied into quads, which the
// compiler then keeps in registers.
std::array<FourChunks, 2> four_from(const RunStart& run, std::uint32_t first) noexcept {
  std::array<HostTransferChunk, 4> chunks{};
  std::array<HostTransferChunk, 4> steps{};
  for (std::uint32_t k = 0; k < 4; ++k) {
    chunks[k] = chunk_at(run, first + k);
    steps[k] = HostTransferChunk{4 * run.bytes, 4 * run.bytes, 0,
                                 HostPacketHeader{4 * run.word0_step, 4 * run.word1_step}};
  }
  std::array<FourChunks, 2> blocks;
  std::memcpy(&blocks[0], chunks.data(), sizeof(FourChunks));
  std::memcpy(&blocks[1], steps.data(), sizeof(FourChunks));
  return blocks;
}

void add(FourChunks& block, const FourChunks& step) noexcept {
  using detail::add;
  add(block.quads[0], step.quads[0]);
  add(block.quads[1], step.quads[1]);
  add(block.quads[2], step.quads[2]);
  add(block.quads[3], step.quads[3]);
  add(block.quads[4], step.quads[4]);
}

// Writes the four chunks at `out`, which holds four chunks.
void store(HostTransferChunk* out, const FourChunks& block) noexcept {
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  std::memcpy(bytes, &block.quads[0], sizeof(Quad));
  std::memcpy(bytes + 16, &block.quads[1], sizeof(Quad));
  std::memcpy(bytes + 32, &block.quads[2], sizeof(Quad));
  std::memcpy(bytes + 48, &block.quads[3], sizeof(Quad));
  std::memcpy(bytes + 64, &block.quads[4], sizeof(Quad));
}

// Chunks `first` to `first` + 7 of a run, and what their words gain in eight
// steps: both addresses eight times the chunk's bytes, the size nothing, the
// header words eight times their steps.
std::array<detail::ChunkBlock, 2> eight_from(const RunStart& run, std::uint32_t first) noexcept {
  // Left unset: the loop assigns every chunk of both blocks, and clearing
  // them first would cost a string instruction per call.
  std::array<detail::ChunkBlock, 2> blocks;
  for (std::uint32_t k = 0; k < 8; ++k) {
    blocks[0][k] = chunk_at(run, first + k);
    blocks[1][k] = HostTransferChunk{8 * run.bytes, 8 * run.bytes, 0,
                                     HostPacketHeader{8 * run.word0_step, 8 * run.word1_step}};
  }
  return blocks;
}

// The shortest run handed to the block writer: its setup (a call, a processor
// check, a block laid out in memory and read back with wide loads) costs more
// than its wider stores save on a run of a few blocks.
constexpr std::uint32_t BLOCK_WRITER_MIN_CHUNKS = 64;

// Writes chunks `first` to `first` + `count` - 1 of a run to `out`. A long run
// goes in blocks of eight to the block writer, each block the eight before
// plus eight steps. What is left, or a short run, goes four chunks at a time
// as five 16-byte stores, the four advanced by four steps each time, then the
// last chunks one by one. Every block computed holds chunks of the run, whose
// words are exact, so no add passes 32 bits.
void write_run(HostTransferChunk* out, const RunStart& run, std::uint32_t first,
               std::uint32_t count) noexcept {
  std::uint32_t i = 0;
  if (count >= BLOCK_WRITER_MIN_CHUNKS) {
    const auto [block, step] = eight_from(run, first);
    detail::write_chunk_blocks(out, block, step, count / 8);
    i = count / 8 * 8;
  }
  if (count - i >= 4) {
    auto [block, advance] = four_from(run, first + i);
    store(out + i, block);
    for (i += 4; count - i >= 4; i += 4) {
      add(block, advance);
      store(out + i, block);
    }
  }
  for (; i < count; ++i)
    out[i] = chunk_at(run, first + i);
}

// Builds a plan's list through a small stage: the list can only grow by the
// vector's own insertions, and writing the stage with wide stores and
// appending it in one copy costs less than constructing each chunk in place,
// where every append also updates the vector's end.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::vector<HostTransferChunk>& out) noexcept : out_(out) {}

  // Appends the `count` chunks of a run. The run is read where it lies, not
  // copied: a copy would be read back with wide loads from the narrow stores
  // that made it, which stalls.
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
  // to: half as many copies and block starts per plan as a 5 KB stage, which
  // measured about a tenth faster on a 4096-chunk plan. Aligned to a cache
  // line: chunk `i` then starts 20 * `i` bytes past a line boundary, on a
  // 16-byte boundary whenever `i` is a multiple of four, so the five 16-byte
  // stores of a block written there never straddle two lines (from a start
  // 8 bytes off a 16-byte boundary every fourth store would, and cost two).
  alignas(64) std::array<HostTransferChunk, 512> stage_;
  std::size_t staged_ = 0;
};

// ---------------------------------------------------------------------------

// The plan of a transfer whose shape builds. The list is made inside the
// result that is returned, so it is never moved.
template <Direction DIRECTION>
Result<std::vector<HostTransferChunk>> write_plan(std::uint16_t physical_tile, std::uint32_t tile_address,
                                                  std::uint32_t host_offset, const TransferShape& shape) {
  Result<std::vector<HostTransferChunk>> plan{std::in_place};
  plan->reserve(shape.chunk_count);
  ChunkWriter writer(*plan);
  for (std::size_t r = 0; r < shape.run_count; ++r) {
    const ChunkRun& run = shape.runs[r];
    const RunStart start =
        run_start<DIRECTION>(physical_tile, tile_address + (run.host_offset - host_offset), run);
    writer.append(start, run.chunks);
  }
  writer.flush();
  return plan;
}

// The chunk loop with the direction's header builder, for a transfer that has
// passed its entry checks.
template <Direction DIRECTION, std::uint32_t LONGEST>
Result<std::vector<HostTransferChunk>> plan_transfer(std::uint16_t physical_tile, std::uint32_t tile_address,
                                                     std::uint32_t host_offset, std::uint32_t bytes) {
  if (auto valid = detail::validate_host_route_tile(physical_tile); !valid)
    return std::unexpected(valid.error());
  constexpr std::uint64_t last_address = std::numeric_limits<std::uint32_t>::max();
  if (std::uint64_t{tile_address} + bytes > last_address ||
      std::uint64_t{host_offset} + bytes > last_address) {
    return std::unexpected(ExchangeError::HostPacket());
  }
  TransferShape shape;  // filled in place: its unused runs stay unset
  cut_transfer<LONGEST>(shape, host_offset, bytes);
  if (!shape_builds(DIRECTION, tile_address, host_offset, shape))
    return std::unexpected(ExchangeError::HostPacket());
  return write_plan<DIRECTION>(physical_tile, tile_address, host_offset, shape);
}

static_assert(HOST_TO_TILE_MAX_BYTES % detail::LONG_UNIT_BYTES == 0 &&
                  HOST_PAGE_BYTES % HOST_TO_TILE_MAX_BYTES == 0 &&
                  TILE_TO_HOST_MAX_BYTES % detail::LONG_UNIT_BYTES == 0 &&
                  HOST_PAGE_BYTES % TILE_TO_HOST_MAX_BYTES == 0,
              "the longest chunks are whole 64-byte units that divide a page");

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
