#include "png/png_parallel.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "png/png_paeth.h"
#include "system/cpu_count.h"

namespace kestrova {
namespace {

constexpr size_t kMaxChunk = size_t{1} << 30;  // IDAT chunks stay far below 2^31
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// A fixed set of threads that run the indices of one job together with the calling thread.
// One job runs on it at a time. It is stopped and joined when the process exits, after the
// program has drained every task that could still be encoding.
class WorkerPool {
  public:
    static WorkerPool& instance() {
        static WorkerPool pool;
        return pool;
    }

    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            ++generation_;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Runs every index of the job, on the pool when it is free, else on the calling thread
    // alone: several pictures encoded at once (thumbnails of adopted files) each keep a thread
    // busy instead of queueing for the pool.
    void run(size_t count, const std::function<void(size_t)>& job) {
        std::unique_lock one_job(run_mutex_, std::try_to_lock);
        if (!one_job) {
            for (size_t index = 0; index < count; ++index) {
                job(index);
            }
            return;
        }
        {
            std::lock_guard lock(mutex_);
            job_ = &job;
            count_ = count;
            next_ = 0;
            finished_ = 0;
            ++generation_;
        }
        wake_.notify_all();
        work();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return finished_ == count_; });
        job_ = nullptr;
    }

  private:
    WorkerPool() {
        const unsigned cores = usable_cpu_count();
        for (unsigned i = 1; i < cores; ++i) {
            try {
                workers_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;  // fewer workers; the calling thread always takes part
            }
        }
    }

    void serve() {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return generation_ != seen; });
                if (stopping_) {
                    return;
                }
                seen = generation_;
            }
            work();
        }
    }

    // Takes indices until none is left; the last one to finish wakes the caller.
    void work() {
        for (;;) {
            const std::function<void(size_t)>* job;
            size_t index;
            {
                std::lock_guard lock(mutex_);
                if (!job_ || next_ >= count_) {
                    return;
                }
                job = job_;
                index = next_++;
            }
            (*job)(index);
            std::lock_guard lock(mutex_);
            if (++finished_ == count_) {
                done_.notify_all();
            }
        }
    }

    std::vector<std::thread> workers_;
    std::mutex run_mutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(size_t)>* job_ = nullptr;
    size_t count_ = 0;
    size_t next_ = 0;
    size_t finished_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
};

inline uint64_t magnitude(uint8_t value) {
    return static_cast<uint64_t>(std::abs(static_cast<int>(static_cast<int8_t>(value))));
}

// One PNG filter over a row into `out`, giving the sum of the output bytes' magnitudes (read
// as signed). The first pixel has no left neighbour (0); the rest runs without branches so
// that the compiler can vectorise it.
template <int Type>
uint64_t apply_filter(const uint8_t* row, const uint8_t* previous, size_t length, uint8_t* out) {
    const auto predict = [&](size_t i, int left, int up_left) {
        const int up = previous[i];
        if constexpr (Type == 1) {
            return left;
        } else if constexpr (Type == 2) {
            return up;
        } else if constexpr (Type == 3) {
            return (left + up) >> 1;
        } else if constexpr (Type == 4) {
            return static_cast<int>(paeth(left, up, up_left));
        } else {
            return 0;
        }
    };
    uint64_t sum = 0;
    const size_t head = std::min<size_t>(length, 4);
    for (size_t i = 0; i < head; ++i) {
        const auto value = static_cast<uint8_t>(row[i] - predict(i, 0, 0));
        out[i] = value;
        sum += magnitude(value);
    }
    uint64_t body = 0;
    for (size_t i = 4; i < length; ++i) {
        const auto value = static_cast<uint8_t>(row[i] - predict(i, row[i - 4], previous[i - 4]));
        out[i] = value;
        body += magnitude(value);
    }
    return sum + body;
}

// The filters a row chooses from. On screens, Sub or Up alone compress as well as all five
// (often better) at two fifths of the filtering, so the quicker levels take those; the best
// level tries all five.
enum class FilterSet { SubOrUp, AllFive };

FilterSet filters_for(int level) {
    return level >= 9 ? FilterSet::AllFive : FilterSet::SubOrUp;
}

// Filters one row of `length` bytes (4 a pixel) into out[0] = filter type, out[1..] = bytes,
// choosing among `filters` the one whose output has the smallest sum of absolute values, as
// libpng's heuristic does. `previous` is the row above (zeros for the first row); `scratch`
// holds four rows.
void filter_row(const uint8_t* row, const uint8_t* previous, size_t length, uint8_t* out,
                uint8_t* scratch, FilterSet filters) {
    uint8_t* const candidates[5] = {out + 1, scratch, scratch + length, scratch + 2 * length,
                                    scratch + 3 * length};
    constexpr uint64_t kNotTried = ~uint64_t{0};
    const bool all = filters == FilterSet::AllFive;
    const uint64_t sums[5] = {
        all ? apply_filter<0>(row, previous, length, candidates[0]) : kNotTried,
        apply_filter<1>(row, previous, length, candidates[1]),
        apply_filter<2>(row, previous, length, candidates[2]),
        all ? apply_filter<3>(row, previous, length, candidates[3]) : kNotTried,
        all ? apply_filter<4>(row, previous, length, candidates[4]) : kNotTried,
    };
    const auto best = static_cast<uint8_t>(std::min_element(sums, sums + 5) - sums);
    out[0] = best;
    if (best != 0) {
        std::memcpy(out + 1, candidates[best], length);
    }
}

// A deflate segment that ends on a byte boundary without ending the stream, so that the next
// band's segment can follow it byte for byte.
struct Band {
    size_t first_row = 0;
    size_t rows = 0;
    std::vector<uint8_t> deflated;
    uint32_t adler = 1;
    bool out_of_memory = false;
};

void put_be32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void put_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t length) {
    put_be32(out, static_cast<uint32_t>(length));
    const size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    put_be32(out, libdeflate_crc32(0, out.data() + type_at, 4 + length));
}

// The two-byte zlib header: deflate with a 32 KiB window and the level class of `level`.
std::array<uint8_t, 2> zlib_header(int level) {
    const int level_class = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    const unsigned cmf = 0x78;
    unsigned flg = static_cast<unsigned>(level_class) << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    return {static_cast<uint8_t>(cmf), static_cast<uint8_t>(flg)};
}

// Filters rows [first, first + count) of `frame` into `out`, each row's filter byte first. A
// band that `stands_alone` filters its first row with Sub, which does not read the row above:
// that row then decodes the same with or without the rows before it.
void filter_rows(const CapturedFrame& frame, size_t first, size_t count, FilterSet filters,
                 bool stands_alone, uint8_t* out, std::vector<uint8_t>& scratch) {
    const size_t row_bytes = size_t{frame.width} * 4;
    scratch.resize(row_bytes * 5);
    uint8_t* const zeros = scratch.data() + row_bytes * 4;
    if (first == 0) {
        std::memset(zeros, 0, row_bytes);
    }
    for (size_t y = first; y < first + count; ++y) {
        const uint8_t* row = frame.rgba.data() + y * row_bytes;
        const uint8_t* previous = y > 0 ? row - row_bytes : zeros;
        if (stands_alone && y == first) {
            out[0] = 1;
            apply_filter<1>(row, previous, row_bytes, out + 1);
        } else {
            filter_row(row, previous, row_bytes, out, scratch.data(), filters);
        }
        out += row_bytes + 1;
    }
}

// One compressor per thread and level: allocating one costs more than a small picture's
// whole encoding.
libdeflate_compressor* compressor_for(int level) {
    struct Compressors {
        std::array<libdeflate_compressor*, 13> by_level{};
        ~Compressors() {
            for (libdeflate_compressor* compressor : by_level) {
                libdeflate_free_compressor(compressor);
            }
        }
    };
    thread_local Compressors compressors;
    libdeflate_compressor*& compressor = compressors.by_level[static_cast<size_t>(level)];
    if (!compressor) {
        compressor = libdeflate_alloc_compressor(level);
        if (!compressor) {
            throw std::bad_alloc();
        }
    }
    return compressor;
}

// libdeflate ends every stream with a final block. To let another segment follow, that
// block's final bit is cleared and an empty stored block brings the stream to a byte boundary
// (as zlib's sync flush does). Finding the last block header needs a walk over the blocks:
// zlib's inflate stops at each block boundary when asked to (Z_BLOCK) and tells where the next
// header's first bit lies.
void continue_after(std::vector<uint8_t>& segment) {
    z_stream stream{};
    inflateInit2(&stream, -15);
    std::array<uint8_t, 1 << 16> discard;
    stream.next_in = segment.data();
    stream.avail_in = static_cast<uInt>(segment.size());
    // Where the header of the block being decoded starts (byte and bit), and the bits of the
    // last byte left unused after the final block's end code.
    size_t header_byte = 0;
    int header_bit = 0;
    int unused = 0;
    for (;;) {
        stream.next_out = discard.data();
        stream.avail_out = static_cast<uInt>(discard.size());
        const int status = inflate(&stream, Z_BLOCK);
        if (status == Z_STREAM_END) {
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            inflateEnd(&stream);
            throw std::logic_error("the deflate encoder's output does not inflate");
        }
        if (stream.data_type & 128) {
            // At the end of a block: the next header begins at the first unused bit.
            unused = stream.data_type & 7;
            if (!(stream.data_type & 64)) {
                const size_t consumed = segment.size() - stream.avail_in;
                header_byte = unused ? consumed - 1 : consumed;
                header_bit = unused ? 8 - unused : 0;
            }
        }
    }
    inflateEnd(&stream);
    segment[header_byte] &= static_cast<uint8_t>(~(1u << header_bit));
    if (unused > 0) {
        segment.back() &= static_cast<uint8_t>((1u << (8 - unused)) - 1);  // padding is zero
        if (unused < 3) {
            segment.push_back(0);  // the stored block's header runs into the next byte
        }
    } else {
        segment.push_back(0);
    }
    segment.insert(segment.end(), {0x00, 0x00, 0xff, 0xff});  // LEN 0, NLEN
}

// Filters one band and deflates it as one segment: the final one ends the stream, the others
// end on a byte boundary with the stream still open.
void deflate_band(const CapturedFrame& frame, bool last, int level, bool stands_alone, Band& band) {
    const size_t filtered_row = size_t{frame.width} * 4 + 1;
    const size_t length = band.rows * filtered_row;
    // Neither buffer is zeroed: the filter writes every byte of the one, and only what deflate
    // writes into the other is kept.
    const std::unique_ptr<uint8_t[]> filtered(new uint8_t[length]);
    std::vector<uint8_t> scratch;
    filter_rows(frame, band.first_row, band.rows, filters_for(level), stands_alone, filtered.get(),
                scratch);
    band.adler = libdeflate_adler32(1, filtered.get(), length);
    libdeflate_compressor* compressor = compressor_for(level);
    const size_t bound = libdeflate_deflate_compress_bound(compressor, length);
    const std::unique_ptr<uint8_t[]> deflated(new uint8_t[bound]);
    const size_t size =
        libdeflate_deflate_compress(compressor, filtered.get(), length, deflated.get(), bound);
    band.deflated.reserve(size + 6);  // room for the ending of a segment that is not the last
    band.deflated.assign(deflated.get(), deflated.get() + size);
    if (!last) {
        continue_after(band.deflated);
    }
}

}  // namespace

unsigned png_encoder_threads() {
    return WorkerPool::instance().threads();
}

namespace {

// The bands of `frame` filtered and deflated on the worker pool. With `alone_every` above 0,
// every band whose index it divides stands alone (its first row reads no row above).
std::vector<Band> deflate_bands(const CapturedFrame& frame, int level, unsigned bands,
                                unsigned alone_every) {
    const size_t height = frame.height;
    bands = static_cast<unsigned>(std::clamp<size_t>(bands, 1, height));
    std::vector<Band> parts(bands);
    for (unsigned i = 0; i < bands; ++i) {
        parts[i].first_row = height * i / bands;
        parts[i].rows = height * (i + 1) / bands - parts[i].first_row;
    }

    // A band that runs out of memory on a worker thread must not end the program: the failure
    // is carried back and thrown again on the calling thread, whose caller answers it.
    const auto encode_band = [&](size_t index) {
        try {
            const bool stands_alone = alone_every > 0 && index % alone_every == 0;
            deflate_band(frame, index + 1 == bands, level, stands_alone, parts[index]);
        } catch (const std::bad_alloc&) {
            parts[index].out_of_memory = true;
        }
    };
    if (bands == 1) {
        encode_band(0);
    } else {
        WorkerPool::instance().run(bands, encode_band);
    }
    if (std::any_of(parts.begin(), parts.end(),
                    [](const Band& part) { return part.out_of_memory; })) {
        throw std::bad_alloc();
    }
    return parts;
}

// A PNG of `width` x `height` RGBA pixels around the zlib stream of its filtered rows.
std::vector<uint8_t> png_around(uint32_t width, uint32_t height,
                                const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> png(std::begin(kSignature), std::end(kSignature));
    png.reserve(stream.size() + 64 + stream.size() / kMaxChunk * 12);
    std::vector<uint8_t> header_chunk;
    put_be32(header_chunk, width);
    put_be32(header_chunk, height);
    header_chunk.insert(header_chunk.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
    put_chunk(png, "IHDR", header_chunk.data(), header_chunk.size());
    for (size_t at = 0; at < stream.size(); at += kMaxChunk) {
        put_chunk(png, "IDAT", stream.data() + at, std::min(kMaxChunk, stream.size() - at));
    }
    put_chunk(png, "IEND", nullptr, 0);
    return png;
}

// The rows of a run of consecutive bands as a PNG: one zlib stream of the run's segments in
// order and their combined Adler-32. A run that does not end the frame ends its last segment
// with an empty final stored block.
std::vector<uint8_t> png_of_bands(const CapturedFrame& frame, int level, std::span<const Band> run,
                                  bool ends_frame) {
    const size_t filtered_row = size_t{frame.width} * 4 + 1;
    std::vector<uint8_t> stream;
    size_t total = 11;
    size_t rows = 0;
    for (const Band& part : run) {
        total += part.deflated.size();
        rows += part.rows;
    }
    stream.reserve(total);
    const auto header = zlib_header(level);
    stream.insert(stream.end(), header.begin(), header.end());
    uLong adler = run[0].adler;
    for (size_t i = 0; i < run.size(); ++i) {
        stream.insert(stream.end(), run[i].deflated.begin(), run[i].deflated.end());
        if (i > 0) {
            adler = adler32_combine(adler, run[i].adler,
                                    static_cast<z_off_t>(run[i].rows * filtered_row));
        }
    }
    if (!ends_frame) {
        stream.insert(stream.end(), {0x01, 0x00, 0x00, 0xff, 0xff});  // final, LEN 0, NLEN
    }
    put_be32(stream, static_cast<uint32_t>(adler));
    return png_around(frame.width, static_cast<uint32_t>(rows), stream);
}

}  // namespace

std::vector<uint8_t> encode_png_parallel(const CapturedFrame& frame, int level, unsigned bands) {
    return png_of_bands(frame, level, deflate_bands(frame, level, bands, 0), true);
}

std::pair<std::vector<uint8_t>, std::vector<std::vector<uint8_t>>> encode_png_parallel_strips(
    const CapturedFrame& frame, int level, unsigned strips, unsigned bands_per_strip) {
    strips = std::clamp(strips, 1u, frame.height);
    bands_per_strip = std::clamp(bands_per_strip, 1u, frame.height / strips);
    const std::vector<Band> bands =
        deflate_bands(frame, level, strips * bands_per_strip, bands_per_strip);
    const std::span<const Band> all(bands);
    std::vector<std::vector<uint8_t>> alone;
    alone.reserve(strips);
    for (size_t i = 0; i < strips; ++i) {
        alone.push_back(png_of_bands(
            frame, level, all.subspan(i * bands_per_strip, bands_per_strip), i + 1 == strips));
    }
    return {png_of_bands(frame, level, all, true), std::move(alone)};
}

}  // namespace kestrova
