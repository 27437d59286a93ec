#include "data/csv_scan.h"

#include "contract/missing.h"

#include <immintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>

namespace lfxhost {

namespace {

// The offsets of the set bits of mask (block's), eight written at a time
// whether or not there are that many: n says how many are good.
template <class Count>
inline size_t write_offsets(uint64_t mask, size_t block, size_t* out, Count&& count) {
    const size_t n = count(mask);
    while (mask != 0) {
        for (int k = 0; k < 8; ++k) {
            out[k] = block + static_cast<size_t>(__builtin_ctzll(mask | (uint64_t{1} << 63)));
            mask &= mask - 1;
        }
        out += 8;
    }
    return n;
}

// The last, partial block of a text.
uint64_t tail_specials(const char* text, size_t block, size_t size) {
    uint64_t mask = 0;
    for (size_t i = block; i < size; ++i)
        if (is_special(text[i])) mask |= uint64_t{1} << (i - block);
    return mask;
}

size_t swar_popcount(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<size_t>((x * 0x0101010101010101ULL) >> 56);
}

size_t list_specials_sse2(const char* text, size_t size, size_t begin, size_t end, size_t* out) {
    size_t n = 0;
    for (size_t block = begin; block < end; block += 64) {
        const uint64_t mask = block + 64 <= size ? specials64(text + block) : tail_specials(text, block, size);
        n += write_offsets(mask, block, out + n, swar_popcount);
    }
    return n;
}

[[gnu::target("avx2,popcnt,bmi")]] size_t list_specials_avx2(const char* text, size_t size, size_t begin, size_t end,
                                                              size_t* out) {
    const __m256i comma = _mm256_set1_epi8(','), quote = _mm256_set1_epi8('"');
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    size_t n = 0;
    for (size_t block = begin; block < end; block += 64) {
        uint64_t mask;
        if (block + 64 <= size) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + block));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + block + 32));
            const __m256i ha = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, comma), _mm256_cmpeq_epi8(a, quote)),
                                               _mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(a, lf)));
            const __m256i hb = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(b, comma), _mm256_cmpeq_epi8(b, quote)),
                                               _mm256_or_si256(_mm256_cmpeq_epi8(b, cr), _mm256_cmpeq_epi8(b, lf)));
            mask = static_cast<uint32_t>(_mm256_movemask_epi8(ha)) |
                   static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hb))) << 32;
        } else {
            mask = tail_specials(text, block, size);
        }
        n += write_offsets(mask, block, out + n,
                           [](uint64_t m) { return static_cast<size_t>(__builtin_popcountll(m)); });
    }
    return n;
}

// The special bytes of the 64-byte block at text[block] (the last block
// may be partial) as a bit mask.
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline uint64_t block_specials_avx512(const char* text,
                                                                                            size_t size,
                                                                                            size_t block) {
    if (block + 64 > size) return tail_specials(text, block, size);
    const __m512i v = _mm512_loadu_si512(text + block);
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(',')) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
}

[[gnu::target("avx512f,avx512bw,popcnt,bmi")]] size_t list_specials_avx512(const char* text, size_t size, size_t begin,
                                                                         size_t end, size_t* out) {
    size_t n = 0;
    for (size_t block = begin; block < end; block += 64) {
        const uint64_t mask = block_specials_avx512(text, size, block);
        n += write_offsets(mask, block, out + n,
                           [](uint64_t m) { return static_cast<size_t>(__builtin_popcountll(m)); });
    }
    return n;
}

// gcc 12's AVX-512 headers start some intrinsics from a deliberately
// undefined register, which its uninitialised-use warnings take for a fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The same with the offsets of a block picked out by a byte compress
// (at most 64 of them, as bytes) and widened eight at a time, with no
// step per offset.
[[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt,bmi")]] size_t list_specials_vbmi2(const char* text, size_t size,
                                                                                     size_t begin, size_t end,
                                                                                     size_t* out) {
    const __m512i place = _mm512_setr_epi64(0x0706050403020100LL, 0x0F0E0D0C0B0A0908LL, 0x1716151413121110LL,
                                            0x1F1E1D1C1B1A1918LL, 0x2726252423222120LL, 0x2F2E2D2C2B2A2928LL,
                                            0x3736353433323130LL, 0x3F3E3D3C3B3A3938LL);
    size_t n = 0;
    for (size_t block = begin; block < end; block += 64) {
        const uint64_t mask = block_specials_avx512(text, size, block);
        const size_t count = static_cast<size_t>(__builtin_popcountll(mask));
        __m512i places = _mm512_maskz_compress_epi8(mask, place);
        const __m512i at = _mm512_set1_epi64(static_cast<int64_t>(block));
        for (size_t k = 0; k < count; k += 8) {
            _mm512_storeu_si512(out + n + k, _mm512_add_epi64(_mm512_cvtepu8_epi64(_mm512_castsi512_si128(places)), at));
            places = _mm512_alignr_epi64(places, places, 1);
        }
        n += count;
    }
    return n;
}

#pragma GCC diagnostic pop

using list_specials_fn = size_t (*)(const char*, size_t, size_t, size_t, size_t*);

list_specials_fn choose_list_specials() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi"))
        return list_specials_vbmi2;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("popcnt") &&
        __builtin_cpu_supports("bmi"))
        return list_specials_avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi"))
        return list_specials_avx2;
    return list_specials_sse2;
}

}  // namespace

size_t list_specials(const char* text, size_t size, size_t begin, size_t end, size_t* out) {
    static const list_specials_fn chosen = choose_list_specials();
    return chosen(text, size, begin, end, out);
}

bool list_specials_at(int level, const char* text, size_t size, size_t begin, size_t end, size_t* out, size_t& count) {
    __builtin_cpu_init();
    const bool base = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
    list_specials_fn fn = list_specials_sse2;
    if (level == 1) {
        if (!base || !__builtin_cpu_supports("avx2")) return false;
        fn = list_specials_avx2;
    } else if (level == 2) {
        if (!base || !__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return false;
        fn = list_specials_avx512;
    } else if (level == 3) {
        if (!base || !__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
            !__builtin_cpu_supports("avx512vbmi2"))
            return false;
        fn = list_specials_vbmi2;
    }
    count = fn(text, size, begin, end, out);
    return true;
}

namespace {

// Field k's number into *value, or unread_number() (and false).
[[gnu::always_inline]] inline bool read_one_number(const char* text, size_t size, const char* first, const char* stop,
                                                    double& value) {
    const number_kind kind = read_field_number(text, size, first, stop, value);
    if (kind != number_kind::invalid && kind != number_kind::nonfinite) return true;
    value = unread_number();
    return false;
}

bool read_row_numbers_plain(const char* text, size_t size, size_t start, const size_t* ends, size_t fields,
                            const char* numeric, double* values) {
    bool all = true;
    size_t b = start;
    for (size_t k = 0; k < fields; ++k) {
        if (numeric[k]) all &= read_one_number(text, size, text + b, text + ends[k], values[k]);
        b = ends[k] + 1;
    }
    return all;
}

// 5^-k modulo 2^64 (k < 16): a multiple m of 10^k is m / 10^k = (m >> k) *
// 5^-k, exactly, in the integers modulo 2^64.
constexpr uint64_t odd_inverse(uint64_t x) {
    uint64_t y = x;  // right in 3 bits; each step doubles them
    for (int k = 0; k < 5; ++k) y *= 2 - x * y;
    return y;
}
struct inverse_fives {
    alignas(64) uint64_t v[16];
    constexpr inverse_fives() : v() {
        uint64_t five = 1;
        for (int k = 0; k < 16; ++k, five *= 5) v[k] = odd_inverse(five);
    }
};
constexpr inverse_fives inverse_fives_table{};
static_assert(inverse_fives_table.v[15] * 30517578125ULL == 1);
alignas(64) constexpr double powers_of_ten_table[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// gcc 12's AVX-512 headers start some intrinsics from a deliberately
// undefined register, which its uninitialised-use warnings take for a fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The 16 digit values of each 16-byte lane (the leading digit first, as
// if every number had 16 digits, trailing zeros included) combined into
// the lane's integer, in both of its 64-bit halves: pairs, then 4, 8 and
// 16 digits.
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __m512i sixteen_digits(__m512i x) {
    x = _mm512_maddubs_epi16(x, _mm512_set1_epi16(10 + (1 << 8)));
    x = _mm512_madd_epi16(x, _mm512_set1_epi32(100 + (1 << 16)));
    x = _mm512_packus_epi32(x, x);
    x = _mm512_madd_epi16(x, _mm512_set1_epi32(10000 + (1 << 16)));
    return _mm512_add_epi64(_mm512_mul_epu32(x, _mm512_set1_epi64(100000000)), _mm512_srli_epi64(x, 32));
}

// Four fields at a time in the four 16-byte lanes of a vector: a plain
// decimal of at most 16 characters after a minus sign whose digits make at
// most 2^53 is that integer divided by an exact power of ten (at most
// 10^15), so one division gives the correctly rounded value, as
// fast_decimal reads it.  The point is taken out by a byte shuffle, the
// digits combined by multiply-adds, the trailing zeros of the 16-digit
// integer taken off by an exact division.  Fields it cannot read are read
// one at a time.
[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl,bmi,bmi2,popcnt")]] bool read_row_numbers_avx512(
    const char* text, size_t size, size_t start, const size_t* ends, size_t fields, const char* numeric,
    double* values) {
    bool all = true;
    const __m512i lane_index =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m512i next_index =
        _mm512_broadcast_i32x4(_mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -128));
    const __m512i inverses_low = _mm512_load_si512(inverse_fives_table.v);
    const __m512i inverses_high = _mm512_load_si512(inverse_fives_table.v + 8);
    const __m512d tens_low = _mm512_load_pd(powers_of_ten_table);
    const __m512d tens_high = _mm512_load_pd(powers_of_ten_table + 8);
    size_t b = start;
    for (size_t k = 0; k < fields; k += 4) {
        const size_t group = std::min<size_t>(4, fields - k);
        __m128i lane[4];
        uint64_t inside = 0, negative = 0;
        unsigned wanted = 0;  // fields of the group to read
        for (size_t j = 0; j < 4; ++j) {
            lane[j] = _mm_setzero_si128();
            if (j >= group) continue;
            const size_t f = ends[k + j];
            if (numeric[k + j]) {
                wanted |= 1u << j;
                // text[b] is the field's first byte or the separator after it.
                const size_t minus = text[b] == '-';
                const size_t s = b + minus;
                const size_t length = f - s;
                // Longer fields (and an empty one after a sign) load nothing
                // and so fail below.
                const uint32_t m = length <= 16 ? _bzhi_u32(0xFFFF, static_cast<uint32_t>(length)) : 0;
                lane[j] = _mm_maskz_loadu_epi8(static_cast<__mmask16>(m), text + s);
                inside |= uint64_t{m} << (16 * j);
                negative |= uint64_t{minus} << (2 * j);
            }
            b = f + 1;
        }
        if (wanted == 0) continue;
        const __m512i t = _mm512_inserti64x4(
            _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(lane[0]), lane[1], 1)),
            _mm256_inserti128_si256(_mm256_castsi128_si256(lane[2]), lane[3], 1), 1);
        const __m512i zero_char = _mm512_set1_epi8('0');
        const uint64_t digit = _mm512_mask_cmplt_epu8_mask(inside, _mm512_sub_epi8(t, zero_char), _mm512_set1_epi8(10));
        const uint64_t point = _mm512_mask_cmpeq_epi8_mask(inside, t, _mm512_set1_epi8('.'));
        // Per field: only digits and at most one point, and a digit; the
        // lanes from the point on.
        unsigned good = 0;
        uint64_t from_point = 0;
        for (unsigned j = 0; j < 4; ++j) {
            const uint32_t d = static_cast<uint32_t>(digit >> (16 * j)) & 0xFFFF;
            const uint32_t pt = static_cast<uint32_t>(point >> (16 * j)) & 0xFFFF;
            const uint32_t in = static_cast<uint32_t>(inside >> (16 * j)) & 0xFFFF;
            good |= static_cast<unsigned>((d | pt) == in && (pt & (pt - 1)) == 0 && d != 0) << j;
            from_point |= uint64_t{(0u - pt) & 0xFFFF} << (16 * j);
        }
        good &= wanted;
        // The digits' values, the point taken out: lanes from it on take
        // the next lane's (the last a zero).
        __m512i x = _mm512_maskz_sub_epi8(digit, t, zero_char);
        x = _mm512_shuffle_epi8(x, _mm512_mask_blend_epi8(from_point, lane_index, next_index));
        const __m512i sixteen = sixteen_digits(x);
        // Digits and digits after the point, per field in both its 64-bit
        // halves.
        const __m512i ones = _mm512_set1_epi8(1);
        __m512i count = _mm512_sad_epu8(_mm512_maskz_mov_epi8(digit, ones), _mm512_setzero_si512());
        count = _mm512_add_epi64(count, _mm512_shuffle_epi32(count, _MM_PERM_BADC));
        __m512i fraction = _mm512_sad_epu8(_mm512_maskz_mov_epi8(digit & from_point, ones), _mm512_setzero_si512());
        fraction = _mm512_add_epi64(fraction, _mm512_shuffle_epi32(fraction, _MM_PERM_BADC));
        // The trailing zeros taken off by an exact division by 10^(16 -
        // digits); at most 2^53 then, or the field is read alone.
        const __m512i shift = _mm512_sub_epi64(_mm512_set1_epi64(16), count);
        const __m512i mantissa = _mm512_mullo_epi64(_mm512_srlv_epi64(sixteen, shift),
                                                    _mm512_permutex2var_epi64(inverses_low, shift, inverses_high));
        const unsigned big = _mm512_cmpgt_epu64_mask(mantissa, _mm512_set1_epi64(int64_t{1} << 53));
        good &= ~static_cast<unsigned>(_pext_u32(big, 0x55));
        __m512d v = _mm512_div_pd(_mm512_cvtepu64_pd(mantissa), _mm512_permutex2var_pd(tens_low, fraction, tens_high));
        v = _mm512_mask_xor_pd(v, static_cast<__mmask8>(negative), v, _mm512_set1_pd(-0.0));
        // The four results to values[k, k + 4), the fields read here.
        v = _mm512_permutexvar_pd(_mm512_setr_epi64(0, 2, 4, 6, 0, 2, 4, 6), v);
        if (group == 4) {
            _mm256_mask_storeu_pd(values + k, static_cast<__mmask8>(good), _mm512_castpd512_pd256(v));
        } else {
            // Not a masked store past the row's last value: some processors
            // fault on the masked-off part of one when it reaches a page
            // that is not mapped.
            alignas(32) double lanes[4];
            _mm256_store_pd(lanes, _mm512_castpd512_pd256(v));
            for (unsigned put = good; put != 0; put &= put - 1) {
                const unsigned j = static_cast<unsigned>(__builtin_ctz(put));
                values[k + j] = lanes[j];
            }
        }
        for (unsigned rest = wanted & ~good; rest != 0; rest &= rest - 1) {
            const size_t j = static_cast<size_t>(__builtin_ctz(rest));
            const size_t f = ends[k + j];
            const size_t first = k + j == 0 ? start : ends[k + j - 1] + 1;
            all &= read_one_number(text, size, text + first, text + f, values[k + j]);
        }
    }
    return all;
}

// The digits of four fields, one in each 16-byte lane of t (bytes outside
// a field zero), read as in read_row_numbers_avx512; `valid` the fields'
// bytes.  Per lane: the 16-digit integer (in both 64-bit halves), the sums
// of the bytes' classes (a digit 1, a point 32, any other byte but a
// leading minus 128) and 16 - the point's place (0 without a point), and
// the lanes whose first byte is a minus.
struct four_fields {
    __m512i sixteen, classes, point;
    uint64_t minus;
};

[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi"), gnu::always_inline]] inline four_fields read_four_fields(
    __m512i t, uint64_t valid) {
    const __m512i lane_index =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m512i next_index =
        _mm512_broadcast_i32x4(_mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -128));
    const __m512i from_end =
        _mm512_broadcast_i32x4(_mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1));
    const __m512i zero_char = _mm512_set1_epi8('0');
    const __m512i zero = _mm512_setzero_si512();
    four_fields r;
    const uint64_t digit = _mm512_mask_cmplt_epu8_mask(valid, _mm512_sub_epi8(t, zero_char), _mm512_set1_epi8(10));
    const uint64_t point = _mm512_mask_cmpeq_epi8_mask(valid, t, _mm512_set1_epi8('.'));
    r.minus = _mm512_mask_cmpeq_epi8_mask(valid & 0x0001000100010001ULL, t, _mm512_set1_epi8('-'));
    const uint64_t other = valid & ~(digit | point | r.minus);
    __m512i classes = _mm512_maskz_mov_epi8(digit, _mm512_set1_epi8(1));
    classes = _mm512_mask_mov_epi8(classes, point, _mm512_set1_epi8(32));
    classes = _mm512_mask_mov_epi8(classes, other, _mm512_set1_epi8(-128));
    classes = _mm512_sad_epu8(classes, zero);
    r.classes = _mm512_add_epi64(classes, _mm512_shuffle_epi32(classes, _MM_PERM_BADC));
    __m512i at = _mm512_sad_epu8(_mm512_maskz_mov_epi8(point, from_end), zero);
    at = _mm512_add_epi64(at, _mm512_shuffle_epi32(at, _MM_PERM_BADC));
    r.point = at;
    // The lanes from the point on: 16 - place <= the point's.
    const uint64_t from_point = _mm512_cmple_epu8_mask(from_end, _mm512_shuffle_epi8(at, zero));
    // The digits' values (a minus reads as a leading zero), the point
    // taken out: lanes from it on take the next lane's (the last a zero).
    __m512i x = _mm512_maskz_sub_epi8(digit, t, zero_char);
    x = _mm512_shuffle_epi8(x, _mm512_mask_blend_epi8(from_point, lane_index, next_index));
    r.sixteen = sixteen_digits(x);
    return r;
}

// Eight fields at a time, as read_row_numbers_avx512 reads four, with no
// step per field: the fields' bounds loaded as a vector, each field's
// bytes moved to a 16-byte lane of its own by a byte permute of the 128
// bytes from the first field's start, the checks made on the lanes' sums,
// and one division for the eight.  A minus counts as a leading zero digit,
// so a field of at most 16 characters with it.
[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,bmi,bmi2,popcnt")]] bool read_row_numbers_vbmi(
    const char* text, size_t size, size_t start, const size_t* ends, size_t fields, const char* numeric,
    double* values) {
    bool all = true;
    const __m512i inverses_low = _mm512_load_si512(inverse_fives_table.v);
    const __m512i inverses_high = _mm512_load_si512(inverse_fives_table.v + 8);
    const __m512d tens_low = _mm512_load_pd(powers_of_ten_table);
    const __m512d tens_high = _mm512_load_pd(powers_of_ten_table + 8);
    const __m512i lane_index =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    // Byte j of a field's lane from byte (lane's field) of the starts, and
    // of the ends 8 on.
    const __m512i spread_low = _mm512_setr_epi64(0, 0, 0x0101010101010101LL, 0x0101010101010101LL,
                                                 0x0202020202020202LL, 0x0202020202020202LL, 0x0303030303030303LL,
                                                 0x0303030303030303LL);
    const __m512i four = _mm512_set1_epi8(4), eight = _mm512_set1_epi8(8);
    const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i zero = _mm512_setzero_si512();
    size_t last = start - 1;  // the end before the group (wraps for a start of 0)
    for (size_t k = 0; k < fields; k += 8) {
        const size_t n = std::min<size_t>(8, fields - k);
        const __mmask8 in_group = static_cast<__mmask8>(_bzhi_u32(0xFF, static_cast<uint32_t>(n)));
        const __mmask8 wanted =
            _mm_mask_test_epi8_mask(in_group, _mm_maskz_loadu_epi8(in_group, numeric + k), _mm_set1_epi8(-1));
        const __m512i e = _mm512_maskz_loadu_epi64(in_group, ends + k);
        const size_t base = last + 1;
        last = ends[k + n - 1];
        if (wanted == 0) continue;
        // Starts and ends from the first start on.
        const __m512i s = _mm512_add_epi64(_mm512_alignr_epi64(e, _mm512_set1_epi64(static_cast<int64_t>(base - 1)), 7),
                                           _mm512_set1_epi64(1));
        const __m512i b64 = _mm512_set1_epi64(static_cast<int64_t>(base));
        const __m512i from = _mm512_sub_epi64(s, b64), to = _mm512_sub_epi64(e, b64);
        const __m512i length = _mm512_sub_epi64(e, s);
        const __m512i bounds = _mm512_castsi128_si512(
            _mm_unpacklo_epi64(_mm512_cvtusepi64_epi8(from), _mm512_cvtusepi64_epi8(to)));
        // The 128 bytes from base (those there are).
        __m512i w0, w1;
        if (base + 128 <= size) {
            w0 = _mm512_loadu_si512(text + base);
            w1 = _mm512_loadu_si512(text + base + 64);
        } else {
            const size_t have = base < size ? size - base : 0;
            w0 = _mm512_maskz_loadu_epi8(have >= 64 ? ~uint64_t{0} : _bzhi_u64(~uint64_t{0}, have), text + base);
            w1 = _mm512_maskz_loadu_epi8(have >= 128 ? ~uint64_t{0} : have > 64 ? _bzhi_u64(~uint64_t{0}, have - 64) : 0,
                                         text + base + 64);
        }
        // Each field's bytes to its lane: index from + j, valid below to.
        const __m512i index_a = _mm512_add_epi8(_mm512_permutexvar_epi8(spread_low, bounds), lane_index);
        const uint64_t valid_a =
            _mm512_cmplt_epu8_mask(index_a, _mm512_permutexvar_epi8(_mm512_add_epi8(spread_low, eight), bounds));
        const four_fields a = read_four_fields(_mm512_maskz_permutex2var_epi8(valid_a, w0, index_a, w1), valid_a);
        four_fields b{zero, zero, zero, 0};
        if (n > 4) {
            const __m512i spread_high = _mm512_add_epi8(spread_low, four);
            const __m512i index_b = _mm512_add_epi8(_mm512_permutexvar_epi8(spread_high, bounds), lane_index);
            const uint64_t valid_b =
                _mm512_cmplt_epu8_mask(index_b, _mm512_permutexvar_epi8(_mm512_add_epi8(spread_high, eight), bounds));
            b = read_four_fields(_mm512_maskz_permutex2var_epi8(valid_b, w0, index_b, w1), valid_b);
        }
        // Per field, in the 64-bit lanes of the eight.
        const __m512i sixteen = _mm512_permutex2var_epi64(a.sixteen, even, b.sixteen);
        const __m512i classes = _mm512_permutex2var_epi64(a.classes, even, b.classes);
        const __m512i point = _mm512_permutex2var_epi64(a.point, even, b.point);
        const __mmask8 negative = static_cast<__mmask8>(_pext_u64(a.minus, 0x0001000100010001ULL) |
                                                        _pext_u64(b.minus, 0x0001000100010001ULL) << 4);
        // Read here: a digit, at most one point and nothing else but a
        // leading minus, at most 16 characters all in the 128 bytes.
        __mmask8 good = wanted & _mm512_cmple_epu64_mask(length, _mm512_set1_epi64(16)) &
                        _mm512_cmple_epu64_mask(to, _mm512_set1_epi64(128)) &
                        _mm512_cmplt_epu64_mask(classes, _mm512_set1_epi64(64)) &
                        _mm512_test_epi64_mask(classes, _mm512_set1_epi64(31));
        // The positions other than the point's: 16 - shift; the digits
        // after the point: length - (16 - point) - 1 when there is one.
        const __m512i shift = _mm512_add_epi64(_mm512_sub_epi64(_mm512_set1_epi64(16), length),
                                               _mm512_srli_epi64(classes, 5));
        const __m512i fraction = _mm512_maskz_sub_epi64(_mm512_test_epi64_mask(point, point),
                                                        _mm512_add_epi64(length, point), _mm512_set1_epi64(17));
        const __m512i mantissa = _mm512_mullo_epi64(_mm512_srlv_epi64(sixteen, shift),
                                                    _mm512_permutex2var_epi64(inverses_low, shift, inverses_high));
        good &= _mm512_cmple_epu64_mask(mantissa, _mm512_set1_epi64(int64_t{1} << 53));
        __m512d v = _mm512_div_pd(_mm512_cvtepu64_pd(mantissa), _mm512_permutex2var_pd(tens_low, fraction, tens_high));
        v = _mm512_mask_xor_pd(v, negative, v, _mm512_set1_pd(-0.0));
        // Every field of the group numeric (the common row): all its
        // values stored whole, which the caller's loads of them can take
        // from the store at once (not so from a masked one); the fields
        // not read here are written again below.
        if (wanted == in_group) {
            if (n == 8) {
                _mm512_storeu_pd(values + k, v);
            } else {
                double* to = values + k;
                __m256d part = _mm512_castpd512_pd256(v);
                if (n & 4) {
                    _mm256_storeu_pd(to, part);
                    to += 4;
                    part = _mm512_extractf64x4_pd(v, 1);
                }
                __m128d pair = _mm256_castpd256_pd128(part);
                if (n & 2) {
                    _mm_storeu_pd(to, pair);
                    to += 2;
                    pair = _mm256_extractf128_pd(part, 1);
                }
                if (n & 1) _mm_store_sd(to, pair);
            }
        } else {
            _mm512_mask_storeu_pd(values + k, good, v);
        }
        for (unsigned rest = wanted & ~good & 0xFFu; rest != 0; rest &= rest - 1) {
            const size_t j = static_cast<size_t>(__builtin_ctz(rest));
            const size_t first = k + j == 0 ? start : ends[k + j - 1] + 1;
            all &= read_one_number(text, size, text + first, text + ends[k + j], values[k + j]);
        }
    }
    return all;
}

#pragma GCC diagnostic pop

using read_row_numbers_fn = bool (*)(const char*, size_t, size_t, const size_t*, size_t, const char*, double*);

bool has_avx512_numbers() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

bool has_vbmi_numbers() { return has_avx512_numbers() && __builtin_cpu_supports("avx512vbmi"); }

read_row_numbers_fn choose_read_row_numbers() {
    if (has_vbmi_numbers()) return read_row_numbers_vbmi;
    if (has_avx512_numbers()) return read_row_numbers_avx512;
    return read_row_numbers_plain;
}

}  // namespace

bool read_row_numbers(const char* text, size_t size, size_t start, const size_t* ends, size_t fields,
                      const char* numeric, double* values) {
    static const read_row_numbers_fn chosen = choose_read_row_numbers();
    return chosen(text, size, start, ends, fields, numeric, values);
}

bool read_row_numbers_at(int level, const char* text, size_t size, size_t start, const size_t* ends, size_t fields,
                         const char* numeric, double* values, bool& all) {
    if (level == 3) {
        if (!has_vbmi_numbers()) return false;
        all = read_row_numbers_vbmi(text, size, start, ends, fields, numeric, values);
    } else if (level == 2) {
        if (!has_avx512_numbers()) return false;
        all = read_row_numbers_avx512(text, size, start, ends, fields, numeric, values);
    } else {
        all = read_row_numbers_plain(text, size, start, ends, fields, numeric, values);
    }
    return true;
}

bool quoted_record(const char* text, size_t size, size_t start, csv_record& r, size_t& next, int64_t& lines) {
    r.clear();
    size_t p = start, line_start = start;
    lines = 0;
    for (;;) {
        r.columns.push_back(static_cast<uint32_t>(p - line_start + 1));
        r.starts.push_back(static_cast<uint32_t>(r.text.size()));
        if (p < size && text[p] == '"') {
            ++p;
            for (;;) {
                const void* found = std::memchr(text + p, '"', size - p);
                const size_t q = found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - text) : size;
                for (size_t c = p; c < q; ++c)
                    if (text[c] == '\n') {
                        ++lines;
                        line_start = c + 1;
                    }
                r.text.append(text + p, q - p);
                if (q == size) return false;  // not closed before the end of the file
                if (q + 1 < size && text[q + 1] == '"') {
                    r.text.push_back('"');
                    p = q + 2;
                    continue;
                }
                p = q + 1;
                break;
            }
            if (p < size && text[p] != ',' && text[p] != '\n' && text[p] != '\r') return false;
        } else {
            size_t q = p;
            while (q < size && text[q] != ',' && text[q] != '\n' && text[q] != '\r') ++q;
            r.text.append(text + p, q - p);
            p = q;
        }
        r.ends.push_back(static_cast<uint32_t>(r.text.size()));
        if (p == size) break;
        if (text[p] == ',') {
            ++p;
            continue;
        }
        p = after_line_end(text, size, p);
        ++lines;
        break;
    }
    r.text.append(8, '\0');
    next = p;
    return true;
}

namespace {

enum class quoted_read { read, truncated, failed };

// Reads the record at text[p] that holds a quote into r (next and lines as
// for quoted_record); `truncated` when it may go on past a text that is not
// the file's end, `failed` when it cannot be read (left to the serial
// reader), both noted in out.
quoted_read read_quoted(const char* text, size_t size, size_t p, size_t base, bool complete, csv_record& r,
                        size_t& next, int64_t& lines, scanned_chunk& out) {
    const bool read = quoted_record(text, size, p, r, next, lines);
    if (!complete && (!read || next >= size)) {
        out.truncated = true;
        return quoted_read::truncated;
    }
    if (!read) {
        out.failed = true;
        out.failed_at = base + p;
        out.failed_line = out.lines;
        r.clear();
        return quoted_read::failed;
    }
    return quoted_read::read;
}

}  // namespace

void scan_records(const char* text, size_t size, size_t begin, size_t limit, const std::vector<char>& numeric,
                  scanned_chunk& out, size_t base, bool complete) {
    const size_t columns = numeric.size();
    out.begin = out.end = base + begin;
    out.count = 0;
    out.lines = 0;
    out.failed = false;
    out.truncated = false;
    out.columns = columns;
    out.source = text;
    out.source_base = base;
    out.values.clear();
    out.places.clear();
    out.bounds.clear();
    size_t quoted = 0;  // records of out.quoted in use
    // Every column numeric: the row reader sets every value.
    const bool all_numeric = std::find(numeric.begin(), numeric.end(), 0) == numeric.end();
    special_finder finder(text, size);
    size_t p = begin;
    while (p < limit && p < size) {
        record_place place;
        place.offset = static_cast<int64_t>(base + p);
        place.line = out.lines;
        place.bounds = out.bounds.size();
        // The common record: as many fields as there are columns, no quote,
        // a line feed; its fields' ends found at once.
        if (const size_t* ends = finder.plain_record(p, columns); ends != nullptr) {
            const size_t content_end = ends[columns - 1];
            out.bounds.resize(place.bounds + columns);
            uint32_t* stops = out.bounds.data() + place.bounds;
            for (size_t k = 0; k < columns; ++k) stops[k] = static_cast<uint32_t>(ends[k] - p);
            const size_t at = out.values.size();
            out.values.resize(at + columns);
            double* v = out.values.data() + at;
            if (!all_numeric)
                for (size_t k = 0; k < columns; ++k) v[k] = unread_number();
            read_row_numbers(text, size, p, ends, columns, numeric.data(), v);
            place.length = static_cast<uint32_t>(content_end - p);
            place.fields = static_cast<uint32_t>(columns);
            out.places.push_back(place);
            out.lines += 1;
            ++out.count;
            p = content_end + 1;
            continue;
        }
        record_extent e;
        const record_scan how = split_fields(finder, text, size, p, complete, e, [&](size_t, size_t, size_t f) {
            out.bounds.push_back(static_cast<uint32_t>(f - p));
            return true;
        });
        if (how == record_scan::truncated) {
            out.bounds.resize(place.bounds);
            out.truncated = true;
            return;
        }
        size_t next = e.next;
        int64_t lines = e.lines;
        const size_t at = out.values.size();
        out.values.resize(at + columns, unread_number());
        double* v = out.values.data() + at;
        // A value that is not a number (an error) or not a finite one (a
        // note) is left to the reader, which reports it where it is.
        if (how == record_scan::quote) {
            out.bounds.resize(place.bounds);
            if (quoted == out.quoted.size()) out.quoted.emplace_back();
            csv_record& r = out.quoted[quoted];
            const quoted_read read = read_quoted(text, size, p, base, complete, r, next, lines, out);
            if (read != quoted_read::read) {
                out.values.resize(at);
                if (read == quoted_read::truncated) return;
                break;
            }
            place.quoted = static_cast<int32_t>(quoted++);
            place.fields = static_cast<uint32_t>(r.size());
            if (r.size() == columns)
                for (size_t k = 0; k < columns; ++k)
                    if (numeric[k]) {
                        const number_kind kind = parse_field_number(r.field(k), v[k]);
                        if (kind == number_kind::invalid || kind == number_kind::nonfinite) v[k] = unread_number();
                    }
        } else {
            place.length = static_cast<uint32_t>(e.content_end - p);
            place.fields = static_cast<uint32_t>(e.fields);
            if (e.fields == columns) {
                const uint32_t* stops = out.bounds.data() + place.bounds;
                size_t b = p;
                for (size_t k = 0; k < columns; ++k) {
                    if (numeric[k]) {
                        const number_kind kind = read_field_number(text, size, text + b, text + p + stops[k], v[k]);
                        if (kind == number_kind::invalid || kind == number_kind::nonfinite) v[k] = unread_number();
                    }
                    b = p + stops[k] + 1;
                }
            }
        }
        out.places.push_back(place);
        out.lines += lines;
        ++out.count;
        p = next;
    }
    out.end = out.failed ? out.failed_at : base + p;
}

void scanned_chunk::copy_quoted_record(const record_place& place, csv_record& r) const {
    const csv_record& q = quoted[static_cast<size_t>(place.quoted)];
    r.view = nullptr;
    r.view_ends = nullptr;
    r.view_length = r.view_fields = 0;
    r.text.assign(q.text);
    r.starts.assign(q.starts.begin(), q.starts.end());
    r.ends.assign(q.ends.begin(), q.ends.end());
    r.columns.assign(q.columns.begin(), q.columns.end());
}

namespace {

// The fields of a record without quotes, text[p, content_end), into r.
void plain_record(const char* text, size_t p, size_t content_end, csv_record& r) {
    r.starts.push_back(0);
    for (size_t c = p; c < content_end; ++c)
        if (text[c] == ',') {
            r.ends.push_back(static_cast<uint32_t>(c - p));
            r.starts.push_back(static_cast<uint32_t>(c + 1 - p));
        }
    r.ends.push_back(static_cast<uint32_t>(content_end - p));
    r.text.assign(text + p, content_end - p);
    r.text.append(8, '\0');
}

}  // namespace

void scan_rows(const char* text, size_t size, size_t begin, size_t limit, const std::vector<char>& numeric,
               scanned_chunk& out, size_t base, bool complete) {
    const size_t columns = numeric.size();
    out.begin = out.end = base + begin;
    out.count = 0;
    out.lines = 0;
    out.failed = false;
    out.truncated = false;
    out.columns = columns;
    out.exceptions.clear();
    size_t kept = 0;  // records kept
    // The rows' numbers are written in place: `used` of them so far.
    size_t used = 0;
    const size_t width = columns > 0 ? columns : 1;
    // Room for the rows the piece can hold at the least bytes a row takes
    // (a row of `columns` fields has a comma between two and a line end),
    // up to 1024, more as they come: the rows of a wide member are few a
    // piece, and room for 1024 of them would be the piece's size many
    // times over.
    const size_t piece = limit > begin ? limit - begin : 0;
    const size_t rows = std::min<size_t>(1024, piece / width + 1);
    if (out.values.size() < rows * width) out.values.resize(rows * width);
    const double missing = lfx::missing_dot();
    const bool all_numeric = std::find(numeric.begin(), numeric.end(), 0) == numeric.end();
    special_finder finder(text, size);
    size_t p = begin;
    while (p < limit && p < size) {
        if (used + width > out.values.size()) out.values.resize(2 * out.values.size());
        double* v = out.values.data() + used;
        bool exceptional = false;
        // Field k, text[b, f), of a row's first `columns`: a number, or the
        // mark that the reader must look at the row itself.
        const auto read_field = [&](size_t k, size_t b, size_t f) {
            if (numeric[k]) {
                const number_kind kind = read_field_number(text, size, text + b, text + f, v[k]);
                if (kind == number_kind::invalid || kind == number_kind::nonfinite) {
                    v[k] = unread_number();
                    exceptional = true;
                }
            } else {
                v[k] = missing;
            }
        };
        // The common row: its fields' ends found at once, the numbers read
        // in a loop of their own.
        if (const size_t* ends = finder.plain_record(p, columns); ends != nullptr) {
            exceptional = !read_row_numbers(text, size, p, ends, columns, numeric.data(), v);
            if (!all_numeric)
                for (size_t k = 0; k < columns; ++k)
                    if (!numeric[k]) v[k] = missing;
            const size_t content_end = ends[columns - 1];
            if (exceptional) {
                if (kept == out.records.size()) out.records.emplace_back();
                csv_record& r = out.records[kept];
                r.clear();
                plain_record(text, p, content_end, r);
                r.offset = static_cast<int64_t>(base + p);
                r.line = out.lines;
                ++kept;
                out.exceptions.push_back(out.count);
            }
            used += width;
            out.lines += 1;
            ++out.count;
            p = content_end + 1;
            continue;
        }
        record_extent e;
        const record_scan how = split_fields(finder, text, size, p, complete, e, [&](size_t k, size_t b, size_t f) {
            if (k < columns) read_field(k, b, f);
            return true;
        });
        if (how == record_scan::truncated) {
            out.truncated = true;
            return;
        }
        size_t field = e.fields, content_end = e.content_end, next = e.next;
        int64_t lines = e.lines;
        csv_record* r = nullptr;
        if (how == record_scan::quote) {
            if (kept == out.records.size()) out.records.emplace_back();
            r = &out.records[kept];
            const quoted_read read = read_quoted(text, size, p, base, complete, *r, next, lines, out);
            if (read == quoted_read::truncated) return;
            if (read == quoted_read::failed) break;
            field = r->size();
            exceptional = false;
            for (size_t k = 0; k < columns; ++k) {
                if (k >= field) {
                    v[k] = unread_number();
                } else if (!numeric[k]) {
                    v[k] = missing;
                } else {
                    const number_kind kind = parse_field_number(r->field(k), v[k]);
                    if (kind == number_kind::invalid || kind == number_kind::nonfinite) {
                        v[k] = unread_number();
                        exceptional = true;
                    }
                }
            }
            if (field == 1 && r->field(0).empty() && columns > 1) {  // an empty line
                out.lines += lines;
                p = next;
                continue;
            }
        } else if (field == 1 && content_end == p && columns > 1) {  // an empty line
            out.lines += lines;
            p = next;
            continue;
        }
        if (field != columns) {
            exceptional = true;
            for (size_t k = 0; k < columns; ++k) v[k] = unread_number();
        }
        if (exceptional) {
            if (r == nullptr) {
                if (kept == out.records.size()) out.records.emplace_back();
                r = &out.records[kept];
                r->clear();
                plain_record(text, p, content_end, *r);
            }
            r->offset = static_cast<int64_t>(base + p);
            r->line = out.lines;
            ++kept;
            out.exceptions.push_back(out.count);
        }
        used += width;
        out.lines += lines;
        ++out.count;
        p = next;
    }
    out.end = out.failed ? out.failed_at : base + p;
}

size_t read_file_at(int fd, char* into, size_t offset, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

namespace {

// The buffers of a read-ahead's chunks, kept when it ends for the next one
// to take: a member is often read more than once (BY groups, refits, one
// step after another), and memory given back and taken again is set up by
// the system page by page each time.  Up to spare_bytes_kept of them.
constexpr size_t spare_bytes_kept = size_t{4} << 20;

struct spare_chunk_store {
    std::mutex mutex;
    std::vector<scanned_chunk> chunks;
    size_t bytes = 0;
};

spare_chunk_store& spare_chunks() {
    static spare_chunk_store* store = new spare_chunk_store;  // outlives every reader, at exit too
    return *store;
}

size_t buffer_bytes(const csv_record& r) {
    return r.text.capacity() + (r.starts.capacity() + r.ends.capacity() + r.columns.capacity()) * sizeof(uint32_t);
}

size_t buffer_bytes(const scanned_chunk& c) {
    size_t bytes = c.text.capacity() + c.values.capacity() * sizeof(double) +
                   c.places.capacity() * sizeof(record_place) + c.bounds.capacity() * sizeof(uint32_t) +
                   c.exceptions.capacity() * sizeof(size_t);
    for (const csv_record& r : c.quoted) bytes += buffer_bytes(r);
    for (const csv_record& r : c.records) bytes += buffer_bytes(r);
    return bytes;
}

}  // namespace

size_t csv_read_ahead::chunk_start(size_t k) const {
    if (k == 0) return start_;
    const size_t from = start_ + k * chunk_bytes - 1;
    // One search at a time: a search of a long line finds its end once,
    // and the others take it from the span remembered.
    std::lock_guard<std::mutex> lock(boundary_mutex_);
    const bool remembered = boundary_from_ < boundary_at_;
    if (remembered && boundary_from_ <= from && from < boundary_at_) return boundary_at_;
    // Before the span remembered, the search goes as far as its start.
    const size_t until = remembered && from < boundary_from_ ? boundary_from_ : file_size_;
    size_t at = from, found = file_size_;
    bool known = false;  // whether `found` is the end of the line (the file may be cut short while it is read)
    char block[4096];
    while (at < until) {
        const size_t got = read_file_at(fd_, block, at, std::min(sizeof block, until - at));
        if (got == 0) break;
        if (const void* nl = std::memchr(block, '\n', got); nl != nullptr) {
            found = at + static_cast<size_t>(static_cast<const char*>(nl) - block) + 1;
            known = true;
            break;
        }
        at += got;
    }
    if (!known && at >= until) {
        known = true;
        found = until == file_size_ ? file_size_ : boundary_at_;
    }
    if (known && found > from) {
        // The span grows back to this search's start when it ends where
        // the span does.
        if (!(remembered && found == boundary_at_)) boundary_at_ = found;
        boundary_from_ = from;
    }
    return found;
}

void csv_read_ahead::scan_piece(scanned_chunk& c, size_t begin, size_t limit) const {
    // The piece ends after a line feed, where its last record ends unless
    // a quoted field goes on past it: a little more is read for that case,
    // and a record longer still reads the piece again with twice the room.
    size_t want = (limit > begin ? limit - begin : 0) + (size_t{1} << 10);
    for (;;) {
        const size_t count = std::min(want, file_size_ - begin);
        // Eight bytes past the text keep the number reading's look-ahead
        // inside the buffer.  The buffer only grows: the slot's next chunk
        // is read over the last one's bytes, none of them set or copied
        // first.
        if (c.text.size() < count + 8) {
            decltype(c.text)().swap(c.text);
            c.text.resize(count + 8 + count / 8);
        }
        const size_t got = read_file_at(fd_, c.text.data(), begin, count);
        if (rows_only_)
            scan_rows(c.text.data(), got, 0, limit > begin ? limit - begin : 0, numeric_, c, begin,
                      begin + got >= file_size_);
        else
            scan_records(c.text.data(), got, 0, limit > begin ? limit - begin : 0, numeric_, c, begin,
                         begin + got >= file_size_);
        if (!c.truncated || begin + got >= file_size_) return;
        want *= 2;
    }
}

csv_read_ahead::csv_read_ahead(const std::string& path, int64_t offset, int64_t line, std::vector<char> numeric,
                               int threads, bool rows_only)
    : numeric_(std::move(numeric)), rows_only_(rows_only) {
    start_ = static_cast<size_t>(offset);
    position_ = start_;
    line_ = line;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    file_size_ = static_cast<size_t>(st.st_size);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (start_ > file_size_) start_ = position_ = file_size_;
    chunks_ = (file_size_ - start_ + chunk_bytes - 1) / chunk_bytes;
    // On one thread the reader scans each piece itself when it comes to it,
    // and so it does when the file is one piece: no worker would be ahead.
    const int workers = threads > 1 && chunks_ > 1 ? static_cast<int>(std::min<size_t>(
                                                         static_cast<size_t>(threads - 1), chunks_))
                                                   : 0;
    // Two slots a worker: a worker that finishes a chunk goes on to
    // another while the reader has yet to take the chunks before it (the
    // chunks are small, so a worker held up by the system holds up the
    // others less), and two more (three for the record stream, whose last
    // record the reader may still hold).
    ring_ = 2 * static_cast<size_t>(workers) + (rows_only_ ? 2 : 3);
    slots_ = std::vector<slot>(ring_);
    {
        spare_chunk_store& spare = spare_chunks();
        std::lock_guard<std::mutex> lock(spare.mutex);
        for (size_t k = 0; k < ring_ && !spare.chunks.empty(); ++k) {
            spare.bytes -= buffer_bytes(spare.chunks.back());
            slots_[k].chunk = std::move(spare.chunks.back());
            spare.chunks.pop_back();
        }
    }
    ready_.assign(ring_, -1);
    for (int k = 0; k < workers; ++k) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // the workers started (or the reader alone) scan every chunk
        }
    }
}

csv_read_ahead::~csv_read_ahead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed();
    }
    more_work_.notify_all();
    for (worker_thread& t : workers_) t.join();
    if (fd_ >= 0) ::close(fd_);
    spare_chunk_store& spare = spare_chunks();
    std::lock_guard<std::mutex> lock(spare.mutex);
    for (slot& s : slots_) {
        const size_t bytes = buffer_bytes(s.chunk);
        if (bytes == 0 || spare.bytes + bytes > spare_bytes_kept) continue;
        try {
            spare.chunks.push_back(std::move(s.chunk));
        } catch (const std::bad_alloc&) {
            break;  // no room to keep them: they go
        }
        spare.bytes += bytes;
    }
}

template <class done_t>
void csv_read_ahead::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int& sleepers,
                                done_t&& done) {
    if (done()) return;
    // For 20 microseconds, about the time the reader takes over a chunk,
    // or a worker finishes one after another.
    const uint64_t seen = changes_.load(std::memory_order_acquire);
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    for (unsigned spin = 1; changes_.load(std::memory_order_acquire) == seen; ++spin) {
        _mm_pause();
        if (spin % 16 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
    lock.lock();
    if (done()) return;
    ++sleepers;
    cv.wait(lock, done);
    --sleepers;
}

void csv_read_ahead::scan_taken(std::unique_lock<std::mutex>& lock) {
    const size_t k = next_chunk_++;
    lock.unlock();
    // What the scan throws (memory that ran out) is kept for the reader,
    // which meets it when it comes to the chunk: a worker's exception
    // would end the process.
    std::exception_ptr error;
    try {
        scan_piece(slot_chunk(k), chunk_start(k), chunk_start(k + 1));
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    if (error) {
        if (!failure_) failure_ = error;
        next_chunk_ = chunks_;  // no more is taken
    }
    ready_[k % ring_] = static_cast<int64_t>(k);
    changed();
}

void csv_read_ahead::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wait_until(lock, more_work_, sleeping_workers_, [&] { return stopping_ || can_take(); });
        if (stopping_) return;
        scan_taken(lock);
        // Only the reader waits for a chunk.
        if (reader_sleeping_ > 0) chunk_ready_.notify_one();
    }
}

scanned_chunk* csv_read_ahead::current_chunk() {
    if (current_ >= chunks_) return nullptr;
    const size_t slot = current_ % ring_;
    scanned_chunk& c = slots_[slot].chunk;
    if (!in_chunk_ && workers_.empty()) {
        scan_piece(c, position_, std::max(position_, chunk_start(current_ + 1)));
    } else if (!in_chunk_) {
        {
            // While its chunk is being scanned the reader scans one to come
            // itself when the ring has room for more than that chunk and
            // one more for each worker: else its scan, which may last past
            // the moment its own chunk is ready, would hold up the ring and
            // with it every worker.
            std::unique_lock<std::mutex> lock(mutex_);
            const auto may_take = [&] { return can_take() && consumed_ + ring_ - next_chunk_ > workers_.size(); };
            const auto failed = [&] { return failure_ != nullptr; };
            while (ready_[slot] != static_cast<int64_t>(current_) && !failed()) {
                if (may_take())
                    scan_taken(lock);
                else
                    wait_until(lock, chunk_ready_, reader_sleeping_, [&] {
                        return ready_[slot] == static_cast<int64_t>(current_) || may_take() || failed();
                    });
            }
            if (failed()) std::rethrow_exception(failure_);
        }
        // A piece that began inside a quoted field is read again from
        // where the last one ended.
        if (c.begin != position_) scan_piece(c, position_, std::max(position_, chunk_start(current_ + 1)));
    }
    if (!in_chunk_) {
        in_chunk_ = true;
        index_ = 0;
    }
    return &c;
}

void csv_read_ahead::release_current() {
    const scanned_chunk& c = slot_chunk(current_);
    if (c.failed) {
        position_ = c.failed_at;
        line_ += c.failed_line;
        current_ = chunks_;  // the serial reader takes over
        reading_ = nullptr;
        serial_ = true;
        return;
    }
    position_ = c.end;
    line_ += c.lines;
    in_chunk_ = false;
    reading_ = nullptr;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_[current_ % ring_] = -1;
        // A record stream's chunk is written over only once the reader is
        // past the next chunk: the record handed out last may lie in its
        // buffer.
        consumed_ = rows_only_ ? current_ + 1 : current_;
        changed();
        wake = sleeping_workers_ > 0;
    }
    // One more chunk may be taken.
    if (wake) more_work_.notify_one();
    ++current_;
}

csv_read_ahead::step csv_read_ahead::next_in_next_chunk(csv_record& record, const double*& values) {
    for (;;) {
        scanned_chunk* c = current_chunk();
        if (c == nullptr) return serial_ ? step::serial : step::end;
        if (index_ < c->count) {
            reading_ = c;
            hand_out(*c, record, values);
            return step::record;
        }
        release_current();
    }
}

bool csv_read_ahead::resume(int64_t offset, int64_t line) {
    if (serial_ || handed_ || rows_only_ || offset < 0) return false;
    const size_t target = static_cast<size_t>(offset);
    // Further on than the ring and two pieces more reach, reading afresh
    // is as quick.
    if (target < position_ || target - position_ > (ring_ + 2) * chunk_bytes) return false;
    for (;;) {
        scanned_chunk* c = current_chunk();
        if (c == nullptr) return false;
        if (target < c->end) {
            // The records before index_ were handed out, all but the last
            // of them passed over for good.
            const size_t from = index_ > 0 ? index_ - 1 : 0;
            const record_place* first = c->places.data() + from;
            const record_place* last = c->places.data() + c->count;
            const record_place* at = std::lower_bound(first, last, offset, [](const record_place& r, int64_t o) {
                return r.offset < o;
            });
            if (at == last || at->offset != offset || line_ + at->line != line) return false;
            index_ = static_cast<size_t>(at - c->places.data());
            return true;
        }
        if (c->failed) return false;
        release_current();
    }
}

csv_read_ahead::step csv_read_ahead::next_chunk(const scanned_chunk*& chunk, int64_t& line) {
    if (handed_) {
        handed_ = false;
        release_current();
    }
    scanned_chunk* c = current_chunk();
    if (c == nullptr) return serial_ ? step::serial : step::end;
    chunk = c;
    line = line_;
    handed_ = true;
    return step::record;
}

}  // namespace lfxhost
