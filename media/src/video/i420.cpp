/*
 * Fills an I420Frame from a captured picture. A 4-byte picture enters at scale_to_i420, which
 * checks sizes, sizes the planes and hands row ranges to scale_and_convert_rows; that scales
 * through frame.scratch if needed and ends in convert_to_i420. The conversion walks rows in pairs,
 * passing the column reached from the AVX2 loop to the SSSE3 loop to the scalar one. The three
 * give identical bytes, so a change to weights or rounding has to be made in all of them. A planar
 * picture takes the shorter path through copy_i420. ConvertHelper lends a second thread through
 * one job slot guarded by a mutex.
 */
#include "video/i420.h"

#include <immintrin.h>
#include <libyuv.h>

#include <array>
#include <string>

namespace tolvenar::video {

namespace {

// BT.709 in limited range, scaled by 256. The vector multiply-add works on
// byte pairs with signed byte weights, so green's weight is split in two
// and each pixel's alpha byte is replaced by a second copy of its green.
// The chroma rows each sum to 0 so that grey stays at exactly 128.
constexpr int YR = 47, YG = 157, YB = 16;
// 157 does not fit a signed byte, whose top is 127, so green goes in as 79 + 78.
constexpr int YG_FIRST = 79, YG_SECOND = YG - YG_FIRST;
// The extremes stay in limited range: full blue gives (112 * 255 + 128) >> 8 = 112, stored as 240,
// and full yellow gives -112, stored as 16.
constexpr int UR = -26, UG = -86, UB = 112;
constexpr int VR = 112, VG = -102, VB = -10;
// 128 rounds the shift by 8 and 16 << 8 lifts black to 16. White gives 220 * 255 + 4224 = 60324,
// and 60324 >> 8 = 235.
constexpr int Y_ADD = 128 + (16 << 8);

// Sides beyond this would overflow the scaler's int arguments long before a
// picture this large could be captured.
constexpr std::uint32_t MAX_SIDE = 16384;

// One channel order's weights, in the form the vector code loads and, as offsets, in the form the
// scalar code indexes. The 16-byte alignment is required: the arrays are read with _mm_load_si128,
// which faults on an unaligned address.
struct Weights {
    alignas(16) std::array<std::int8_t, 16> y;
    alignas(16) std::array<std::int8_t, 16> u;
    alignas(16) std::array<std::int8_t, 16> v;
    int r, g, b;  // byte offsets of the channels in a pixel
};

// Lays one pixel's four byte weights out over four pixels. The fourth defaults to 0, which is how
// the chroma rows drop alpha; the luma rows pass green's second share there, to meet the copied
// green byte.
constexpr std::array<std::int8_t, 16> repeat(int first, int second, int third, int fourth = 0) {
    std::array<std::int8_t, 16> out{};
    for (std::size_t i = 0; i < 16; i += 4) {
        out[i] = static_cast<std::int8_t>(first);
        out[i + 1] = static_cast<std::int8_t>(second);
        out[i + 2] = static_cast<std::int8_t>(third);
        out[i + 3] = static_cast<std::int8_t>(fourth);
    }
    return out;
}

// Weights stand in the byte order of the pixel, so the multiply-add pairs blue with green and red
// with the second green. The larger pair reaches (47 + 78) * 255 = 31875, still below the signed
// 16-bit limit at which the instruction would saturate.
const Weights BGRA_WEIGHTS{repeat(YB, YG_FIRST, YR, YG_SECOND), repeat(UB, UG, UR), repeat(VB, VG, VR), 2, 1, 0};
// Here red is paired with the larger green share: (47 + 79) * 255 = 32130. That leaves little room
// under 32767, so raising either weight by more than 2 could saturate bright pixels.
const Weights RGBA_WEIGHTS{repeat(YR, YG_FIRST, YB, YG_SECOND), repeat(UR, UG, UB), repeat(VR, VG, VB), 0, 1, 2};

// Rounds halves up, exactly as the avg_epu8 instructions do, so that scalar and vector columns
// agree.
inline std::uint8_t average(int a, int b) { return static_cast<std::uint8_t>((a + b + 1) >> 1); }

// Uses the unsplit green weight, which gives the same sum as the vector code's two shares. The
// largest sum, 60324, needs no clamp after the shift.
inline std::uint8_t luma(const std::uint8_t* p, const Weights& w) {
    return static_cast<std::uint8_t>((YR * p[w.r] + YG * p[w.g] + YB * p[w.b] + Y_ADD) >> 8);
}

// The shift acts on a sum that may be negative and rounds toward minus infinity, like the vector
// code's arithmetic shift; 128 is added afterwards to centre the result. Grey makes the weighted
// sum 0, so (0 + 128) >> 8 = 0 and the sample is 128.
inline std::uint8_t chroma(int r, int g, int b, int cr, int cg, int cb) {
    return static_cast<std::uint8_t>(((cr * r + cg * g + cb * b + 128) >> 8) + 128);
}

// The 2 × 2 block at column x of two rows, averaged as the vector code does:
// first down the rows, then across.
void chroma_pair(const std::uint8_t* row0, const std::uint8_t* row1, std::uint32_t x, const Weights& w,
                 std::uint8_t* u, std::uint8_t* v) {
    const std::uint8_t* a = row0 + 4 * static_cast<std::size_t>(x);
    const std::uint8_t* b = row1 + 4 * static_cast<std::size_t>(x);
    // The two rounding steps must not be merged into one mean of four: for 1, 0, 0, 0 they give
    // average(1, 0) = 1, whereas (1 + 0 + 0 + 0 + 2) / 4 is 0.
    auto channel = [&](int offset) {
        return average(average(a[offset], b[offset]), average(a[4 + offset], b[4 + offset]));
    };
    const int r = channel(w.r), g = channel(w.g), bl = channel(w.b);
    *u = chroma(r, g, bl, UR, UG, UB);
    *v = chroma(r, g, bl, VR, VG, VB);
}

// Each pair sum stays below 32768; their total (at most 56,100 plus the
// offset) wraps in the signed add but is right as an unsigned 16-bit value,
// which the logical shift reads.
__attribute__((target("ssse3"))) inline __m128i luma4(const std::uint8_t* p, __m128i weights, __m128i green_twice) {
    // The shuffle overwrites each alpha byte with the pixel's green, so alpha never reaches the
    // sum.
    const __m128i px = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), green_twice);
    return _mm_maddubs_epi16(px, weights);
}

// Sixteen pixels, 64 bytes, become 16 luma bytes. luma4 leaves two partial sums per pixel and the
// horizontal add joins them, keeping pixel order. That add has to be the wrapping one: a
// saturating add would cap bright pixels at 32767.
__attribute__((target("ssse3"))) inline __m128i luma16(const std::uint8_t* p, __m128i weights, __m128i green_twice) {
    const __m128i add = _mm_set1_epi16(static_cast<short>(Y_ADD));
    const __m128i low = _mm_srli_epi16(
        _mm_add_epi16(_mm_hadd_epi16(luma4(p, weights, green_twice), luma4(p + 16, weights, green_twice)), add), 8);
    const __m128i high = _mm_srli_epi16(
        _mm_add_epi16(_mm_hadd_epi16(luma4(p + 32, weights, green_twice), luma4(p + 48, weights, green_twice)), add),
        8);
    return _mm_packus_epi16(low, high);
}

// Four pixels of each row averaged into two 2 × 2 blocks, twice: four blocks.
__attribute__((target("ssse3"))) inline __m128i blocks4(const std::uint8_t* a, const std::uint8_t* b) {
    const __m128i m0 = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    const __m128i m1 = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16)));
    const __m128 f0 = _mm_castsi128_ps(m0), f1 = _mm_castsi128_ps(m1);
    // 0x88 gathers pixels 0 and 2 of both halves and 0xdd pixels 1 and 3, so the average joins
    // each even column with its right neighbour. Whole pixels move as 32-bit lanes; the casts to
    // float change no bits.
    return _mm_avg_epu8(_mm_castps_si128(_mm_shuffle_ps(f0, f1, 0x88)), _mm_castps_si128(_mm_shuffle_ps(f0, f1, 0xdd)));
}

// Sixteen pixels of two rows at a time; returns the column it stopped at.
__attribute__((target("ssse3"))) std::uint32_t convert_rows_ssse3(const std::uint8_t* row0, const std::uint8_t* row1,
                                                                   std::uint32_t x, std::uint32_t width,
                                                                   const Weights& w, std::uint8_t* y0,
                                                                   std::uint8_t* y1, std::uint8_t* u,
                                                                   std::uint8_t* v) {
    const __m128i wy = _mm_load_si128(reinterpret_cast<const __m128i*>(w.y.data()));
    const __m128i green_twice = _mm_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13);
    const __m128i wu = _mm_load_si128(reinterpret_cast<const __m128i*>(w.u.data()));
    const __m128i wv = _mm_load_si128(reinterpret_cast<const __m128i*>(w.v.data()));
    const __m128i round = _mm_set1_epi16(128);
    const __m128i offset = _mm_set1_epi8(static_cast<char>(0x80));
    // Starts wherever the AVX2 loop stopped. x has to be even, since chroma is written at x / 2;
    // fewer than 16 remaining columns are left to the scalar loop.
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* a = row0 + 4 * static_cast<std::size_t>(x);
        const std::uint8_t* b = row1 + 4 * static_cast<std::size_t>(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), luma16(a, wy, green_twice));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), luma16(b, wy, green_twice));
        const __m128i c0 = blocks4(a, b);
        const __m128i c1 = blocks4(a + 32, b + 32);
        // Chroma sums lie within ±28560, so unlike luma they fit signed 16 bits and take the
        // arithmetic shift.
        const __m128i us = _mm_srai_epi16(
            _mm_add_epi16(_mm_hadd_epi16(_mm_maddubs_epi16(c0, wu), _mm_maddubs_epi16(c1, wu)), round), 8);
        const __m128i vs = _mm_srai_epi16(
            _mm_add_epi16(_mm_hadd_epi16(_mm_maddubs_epi16(c0, wv), _mm_maddubs_epi16(c1, wv)), round), 8);
        // The packed values lie between -112 and 112, so nothing saturates. Adding 0x80 to a byte
        // is the +128 of the scalar code. U ends up in the low eight bytes and V in the high
        // eight.
        const __m128i uv = _mm_add_epi8(_mm_packs_epi16(us, vs), offset);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), uv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(uv, 8));
    }
    return x;
}

// The same for 32 pixels with 256-bit registers. The byte-pair arithmetic
// works within each 128-bit lane, so the results come out interleaved by
// lane and are put back in order with one cross-lane permute.
__attribute__((target("avx2"))) inline __m256i luma8(const std::uint8_t* p, __m256i weights, __m256i green_twice) {
    const __m256i px = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), green_twice);
    return _mm256_maddubs_epi16(px, weights);
}

__attribute__((target("avx2"))) inline __m256i luma32(const std::uint8_t* p, __m256i weights, __m256i green_twice,
                                                      __m256i order) {
    const __m256i add = _mm256_set1_epi16(static_cast<short>(Y_ADD));
    const __m256i low = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_hadd_epi16(luma8(p, weights, green_twice), luma8(p + 32, weights, green_twice)), add),
        8);
    const __m256i high = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_hadd_epi16(luma8(p + 64, weights, green_twice), luma8(p + 96, weights, green_twice)),
                         add),
        8);
    // Before the permute the groups of four pixels stand as 0, 2, 4, 6 in the lower lane and 1, 3,
    // 5, 7 in the upper. Taking 32-bit pieces 0, 4, 1, 5, 2, 6, 3, 7 restores the order.
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order);
}

__attribute__((target("avx2"))) inline __m256i blocks8(const std::uint8_t* a, const std::uint8_t* b) {
    const __m256i m0 = _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
    const __m256i m1 = _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32)));
    const __m256 f0 = _mm256_castsi256_ps(m0), f1 = _mm256_castsi256_ps(m1);
    // The shuffle stays within lanes, so the eight blocks come out as 0, 1, 4, 5 and then 2, 3, 6,
    // 7. The caller undoes this after packing.
    return _mm256_avg_epu8(_mm256_castps_si256(_mm256_shuffle_ps(f0, f1, 0x88)),
                           _mm256_castps_si256(_mm256_shuffle_ps(f0, f1, 0xdd)));
}

// Converts whole groups of 32 columns from column 0 and returns the first column not done, a
// multiple of 32; a width under 32 returns 0 and touches nothing.
__attribute__((target("avx2"))) std::uint32_t convert_rows_avx2(const std::uint8_t* row0, const std::uint8_t* row1,
                                                                 std::uint32_t width, const Weights& w,
                                                                 std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u,
                                                                 std::uint8_t* v) {
    // The 16-byte pattern is copied to both lanes, so one Weights table serves both register
    // sizes.
    const __m256i wy = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(w.y.data())));
    const __m256i wu = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(w.u.data())));
    const __m256i wv = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(w.v.data())));
    const __m256i green_twice = _mm256_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13, 0, 1, 2, 1, 4,
                                                 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // After the permute each 64 bits hold two word pairs from the two lanes
    // of the pack; this puts them in pixel order.
    const __m256i words = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1, 4, 5, 2, 3, 6,
                                           7, 8, 9, 12, 13, 10, 11, 14, 15);
    const __m256i round = _mm256_set1_epi16(128);
    const __m256i offset = _mm256_set1_epi8(static_cast<char>(0x80));
    std::uint32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const std::uint8_t* a = row0 + 4 * static_cast<std::size_t>(x);
        const std::uint8_t* b = row1 + 4 * static_cast<std::size_t>(x);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x), luma32(a, wy, green_twice, order));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x), luma32(b, wy, green_twice, order));
        const __m256i c0 = blocks8(a, b);
        const __m256i c1 = blocks8(a + 64, b + 64);
        const __m256i us = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_hadd_epi16(_mm256_maddubs_epi16(c0, wu), _mm256_maddubs_epi16(c1, wu)), round),
            8);
        const __m256i vs = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_hadd_epi16(_mm256_maddubs_epi16(c0, wv), _mm256_maddubs_epi16(c1, wv)), round),
            8);
        const __m256i packed = _mm256_add_epi8(_mm256_packs_epi16(us, vs), offset);
        // The permute brings U into the lower lane and V into the upper, but with blocks ordered
        // 0, 1, 4, 5, 2, 3, 6, 7. The byte shuffle then swaps the middle two pairs in each group
        // of eight.
        const __m256i uv = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(packed, order), words);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(uv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(uv, 1));
    }
    return x;
}

// The target attributes let the vector functions use these instructions whatever the rest of the
// build allows, so they may be called only when the matching flag is true.
const bool HAVE_AVX2 = __builtin_cpu_supports("avx2");
const bool HAVE_SSSE3 = __builtin_cpu_supports("ssse3");

// The product of two 32-bit sides fits 64 bits, but the bytes per pixel may overflow it. The
// result then sticks at the maximum, which no real buffer's size equals, instead of wrapping to a
// small number that might match. per_pixel must not be 0.
std::uint64_t saturating_bytes(std::uint32_t width, std::uint32_t height, std::uint64_t per_pixel) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    return pixels > UINT64_MAX / per_pixel ? UINT64_MAX : pixels * per_pixel;
}

}  // namespace

// Chroma sides round down, so an odd last column or row has no chroma sample: 5 × 3 gives 15 luma
// bytes and 2 * 1 = 2 in each chroma plane. Bytes kept from an earlier picture are not cleared, so
// the caller has to fill the planes.
void size_i420_buffers(I420Frame& frame, std::uint32_t width, std::uint32_t height) {
    const std::size_t chroma = static_cast<std::size_t>(width / 2) * (height / 2);
    frame.y.resize(static_cast<std::size_t>(width) * height);
    frame.u.resize(chroma);
    frame.v.resize(chroma);
    frame.width = width;
    frame.height = height;
}

void convert_to_i420(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width, std::uint32_t height,
                     PixelFormat order, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v) {
    // Any order other than Rgba is read as Bgra, I420 included, so planar input must not come
    // here.
    const Weights& w = order == PixelFormat::Rgba ? RGBA_WEIGHTS : BGRA_WEIGHTS;
    const std::size_t chroma_stride = width / 2;
    std::uint32_t row = 0;
    for (; row + 2 <= height; row += 2) {
        const std::uint8_t* r0 = src + row * src_stride;
        const std::uint8_t* r1 = r0 + src_stride;
        std::uint8_t* y0 = y + static_cast<std::size_t>(row) * width;
        std::uint8_t* y1 = y0 + width;
        std::uint8_t* ur = u + (row / 2) * chroma_stride;
        std::uint8_t* vr = v + (row / 2) * chroma_stride;
        // For a width of 50 with both instruction sets, AVX2 does columns 0 to 31, SSSE3 32 to 47
        // and the scalar loop 48 and 49. With neither, x stays 0 and the scalar loop does the
        // whole row.
        std::uint32_t x = HAVE_AVX2 ? convert_rows_avx2(r0, r1, width, w, y0, y1, ur, vr) : 0;
        if (HAVE_SSSE3) x = convert_rows_ssse3(r0, r1, x, width, w, y0, y1, ur, vr);
        for (; x + 2 <= width; x += 2) {
            y0[x] = luma(r0 + 4 * x, w);
            y0[x + 1] = luma(r0 + 4 * (x + 1), w);
            y1[x] = luma(r1 + 4 * x, w);
            y1[x + 1] = luma(r1 + 4 * (x + 1), w);
            chroma_pair(r0, r1, x, w, ur + x / 2, vr + x / 2);
        }
        if (x < width) {  // an odd last column has luma only
            y0[x] = luma(r0 + 4 * x, w);
            y1[x] = luma(r1 + 4 * x, w);
        }
    }
    if (row < height) {  // an odd last row likewise
        const std::uint8_t* r0 = src + row * src_stride;
        std::uint8_t* y0 = y + static_cast<std::size_t>(row) * width;
        for (std::uint32_t x = 0; x < width; ++x) y0[x] = luma(r0 + 4 * x, w);
    }
}

std::unique_ptr<ConvertHelper> ConvertHelper::start() {
    std::unique_ptr<ConvertHelper> helper(new ConvertHelper);
    // The thread holds a raw pointer to the helper. That works because the object stays at its
    // heap address when the unique_ptr moves, and the destructor joins before the members go away.
    auto thread = task::start_thread("video-conv", task::DEFAULT_THREAD_STACK_BYTES,
                                     [raw = helper.get()] { raw->serve(); });
    if (!thread) return nullptr;
    helper->m_thread = thread.release_value();
    return helper;
}

ConvertHelper::~ConvertHelper() {
    {
        // The flag is set under the mutex so that serve cannot test its condition, miss the change
        // and then sleep through the notification.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ConvertHelper::serve() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A pending job is tested before the stop flag takes effect, so a job already handed over
        // is still run before the thread ends.
        m_changed.wait(lock, [&] { return m_stop || m_job; });
        if (!m_job) return;  // stopped with nothing to do
        const auto* job = m_job;
        // The mutex covers only the handover, not the work itself.
        lock.unlock();
        (*job)();
        lock.lock();
        // Clearing the slot is the completion signal that run_beside waits for, so it must come
        // after the job has run.
        m_job = nullptr;
        m_changed.notify_all();
    }
}

// There is one slot, so calls on the same helper must not overlap: a second would overwrite the
// first one's job.
void ConvertHelper::run_beside(const std::function<void()>& mine, const std::function<void()>& theirs) {
    {
        std::lock_guard lock(m_mutex);
        // Only the address is stored. The function object belongs to the caller, which is why this
        // method may not return until the slot is null again.
        m_job = &theirs;
    }
    m_changed.notify_all();
    mine();
    std::unique_lock lock(m_mutex);
    // Both directions share one condition variable, so the predicate decides whether a wake-up
    // concerns this side. Taking the mutex here also makes everything the helper wrote visible to
    // the caller.
    m_changed.wait(lock, [&] { return m_job == nullptr; });
}

namespace {

// Rows [top, bottom) of the target: scaled into the scratch picture when the
// sizes differ, then converted. An even `top` keeps the chroma rows paired.
bool scale_and_convert_rows(I420Frame& frame, const std::uint8_t* pixels, std::uint32_t sw, std::uint32_t sh,
                            std::uint32_t dw, std::uint32_t dh, PixelFormat order, std::uint32_t top,
                            std::uint32_t bottom) {
    // This start holds only for an unscaled picture, where source and target rows are the same;
    // the scaled branch replaces it.
    const std::uint8_t* src = pixels + static_cast<std::size_t>(top) * sw * 4;
    std::size_t stride = static_cast<std::size_t>(sw) * 4;
    if (sw != dw || sh != dh) {
        // The box filter averages every source pixel a target pixel covers,
        // so its reach widens with the reduction. The clip writes only these
        // rows, with the bytes a whole scale would give them.
        if (libyuv::ARGBScaleClip(pixels, static_cast<int>(stride), static_cast<int>(sw), static_cast<int>(sh),
                                  frame.scratch.data(), static_cast<int>(dw * 4), static_cast<int>(dw),
                                  static_cast<int>(dh), 0, static_cast<int>(top), static_cast<int>(dw),
                                  static_cast<int>(bottom - top), libyuv::kFilterBox) != 0)
            return false;
        stride = static_cast<std::size_t>(dw) * 4;
        // The clipped scale puts its rows at their place in the whole picture, so reading starts
        // at `top` here too. Two threads with separate row ranges can therefore share the scratch
        // buffer.
        src = frame.scratch.data() + static_cast<std::size_t>(top) * stride;
    }
    convert_to_i420(src, stride, dw, bottom - top, order, frame.y.data() + static_cast<std::size_t>(top) * dw,
                    frame.u.data() + static_cast<std::size_t>(top / 2) * (dw / 2),
                    frame.v.data() + static_cast<std::size_t>(top / 2) * (dw / 2));
    return true;
}

}  // namespace

Result<void> scale_to_i420(I420Frame& frame, std::span<const std::uint8_t> pixels, std::uint32_t sw,
                           std::uint32_t sh, std::uint32_t dw, std::uint32_t dh, PixelFormat order,
                           ConvertHelper* helper) {
    // An exact match is demanded because the rows are read as packed, with no padding between
    // them.
    const std::uint64_t expected = saturating_bytes(sw, sh, 4);
    if (pixels.size() != expected)
        return fail(Error{std::to_string(pixels.size()) + " bytes, se esperaban " + std::to_string(expected)});
    // Checked before anything is allocated. At the limit a 4-byte row is 65536 bytes and the
    // scratch picture 1 GiB.
    if (sw > MAX_SIDE || sh > MAX_SIDE || dw > MAX_SIDE || dh > MAX_SIDE)
        return fail(Error{std::to_string(dw) + "x" + std::to_string(dh) + " es demasiado grande"});
    size_i420_buffers(frame, dw, dh);
    // An empty target succeeds with empty planes, even when the source is empty as well.
    if (dw == 0 || dh == 0) return {};
    const bool scaled = sw != dw || sh != dh;
    if (scaled) {
        if (sw == 0 || sh == 0) return fail(Error{"no hay imagen que escalar"});
        // Sized here, before the work is split, because a resize inside the row function could
        // move the buffer under the other thread.
        frame.scratch.resize(static_cast<std::size_t>(dw) * dh * 4);
    }
    const std::uint8_t* src = pixels.data();
    bool ok = true;
    // The threshold looks at the target size, 921600 pixels, not the source. With sides capped at
    // 16384 such a target has at least 57 rows, so neither half is empty.
    if (helper && static_cast<std::uint64_t>(dw) * dh >= HELPED_PIXELS) {
        // Rounded down to even so that no 2 × 2 block straddles the split: 1082 rows give 541,
        // then 540, leaving 542 for the helper. An odd last row falls to the lower half.
        const std::uint32_t middle = (dh / 2) & ~1u;
        // Each thread reports into its own flag, and they are combined once run_beside has
        // returned, so neither is written by both.
        bool lower = true;
        helper->run_beside([&] { ok = scale_and_convert_rows(frame, src, sw, sh, dw, dh, order, 0, middle); },
                           [&] { lower = scale_and_convert_rows(frame, src, sw, sh, dw, dh, order, middle, dh); });
        ok = ok && lower;
    } else {
        ok = scale_and_convert_rows(frame, src, sw, sh, dw, dh, order, 0, dh);
    }
    if (!ok) return fail(Error{"el escalado falló"});
    return {};
}

// Chroma sides round up here, unlike in size_i420_buffers, since this measures the incoming
// layout: 5 × 3 takes 15 + 2 * (3 * 2) = 27 bytes.
std::size_t i420_bytes(std::uint32_t width, std::uint32_t height) {
    const std::size_t chroma = static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
    return static_cast<std::size_t>(width) * height + 2 * chroma;
}

Result<void> copy_i420(I420Frame& frame, std::span<const std::uint8_t> pixels, std::uint32_t w0, std::uint32_t h0,
                       std::uint32_t dw, std::uint32_t dh) {
    const std::uint32_t w1 = w0 & ~1u, h1 = h0 & ~1u;
    // The side limits come first so that i420_bytes is reached only with sizes its arithmetic can
    // hold. Extra bytes after the picture are accepted.
    const bool fits = w0 <= MAX_SIDE && h0 <= MAX_SIDE && pixels.size() >= i420_bytes(w0, h0);
    if (w1 == 0 || !fits)
        return fail(Error{std::to_string(pixels.size()) + " bytes, demasiado pequeña para " + std::to_string(w1) + "x" +
                          std::to_string(h1)});
    if (dw > MAX_SIDE || dh > MAX_SIDE)
        return fail(Error{std::to_string(dw) + "x" + std::to_string(dh) + " es demasiado grande"});
    const int chroma_stride = static_cast<int>((w0 + 1) / 2);
    const std::uint8_t* src_y = pixels.data();
    // Plane offsets use the uncropped w0 and h0, as the bytes were laid out. For 5 × 3, U starts
    // at 15 and V at 15 + 3 * 2 = 21; using the cropped 4 × 2 would land inside the Y plane.
    const std::uint8_t* src_u = src_y + static_cast<std::size_t>(w0) * h0;
    const std::uint8_t* src_v = src_u + static_cast<std::size_t>(chroma_stride) * ((h0 + 1) / 2);
    size_i420_buffers(frame, dw, dh);
    if (dw == 0 || dh == 0 || h1 == 0) return {};
    const int dst_chroma = static_cast<int>(dw / 2);
    int rc;
    // The comparison is with the cropped size, so a 5 × 3 source bound for 4 × 2 is copied without
    // any filtering.
    if (dw == w1 && dh == h1) {
        rc = libyuv::I420Copy(src_y, static_cast<int>(w0), src_u, chroma_stride, src_v, chroma_stride, frame.y.data(),
                              static_cast<int>(dw), frame.u.data(), dst_chroma, frame.v.data(), dst_chroma,
                              static_cast<int>(w1), static_cast<int>(h1));
    } else {
        rc = libyuv::I420Scale(src_y, static_cast<int>(w0), src_u, chroma_stride, src_v, chroma_stride,
                               static_cast<int>(w1), static_cast<int>(h1), frame.y.data(), static_cast<int>(dw),
                               frame.u.data(), dst_chroma, frame.v.data(), dst_chroma, static_cast<int>(dw),
                               static_cast<int>(dh), libyuv::kFilterBox);
    }
    if (rc != 0) return fail(Error{"la copia de la imagen falló"});
    return {};
}

}  // namespace tolvenar::video
