#include "kernel/blocks/Algebraic.h"
#include "kernel/RunMode.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cfloat>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace BlocksLibrary {

namespace {

// sign > 0 ? value : -value, without a branch: the negation is the sign bit turned, as the
// compiler makes it, so the result is the same to the bit (NaN included).
inline double signedBy(double sign, double value) {
    const std::uint64_t flip = std::uint64_t{!(sign > 0)} << 63;
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) ^ flip);
}

// The summator's rule over any number of inputs: each term added where its sign is positive,
// subtracted otherwise (zero and NaN included), from the first on.
double sumBySigns(const CBlkTemplate& b) {
    double out = b.prm(1) > 0 ? b.in(1) : -b.in(1);
    for (unsigned k = 2; k <= b.amntInp; ++k) out = b.prm(k) > 0 ? out + b.in(k) : out - b.in(k);
    return out;
}

}  // namespace

CLibEl_100::CLibEl_100(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 100, i, o, p, {1, 1, 1}) {}

BlockRunner CLibEl_100::runner() const { return &runTyped<CLibEl_100>; }

void CLibEl_100::calc() { outputs[0] = in(1) * prm(1); }

// The summator keeps one sign per input, whatever parameter count was asked for.
CLibEl_101::CLibEl_101(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t)
    : CBlkTemplate(c, 101, i, o, i, {1, 1, 1}) {
    std::fill_n(params, heldPrm(), 1.0);
}

void CLibEl_101::placeInLane(SummatorLanes& lanes, std::uint32_t index) {
    double* output = lanes.outputs() + index;
    double* signs = lanes.signs() + 2 * std::size_t{index};
    double** sources = lanes.sources() + 2 * std::size_t{index};
    if (lane == kNoLane) {
        moveArrays(output, signs, sources);
    } else {
        // From the lanes of an earlier order.
        *output = *outputs;
        std::copy_n(params, 2, signs);
        std::copy_n(inputs, 2, sources);
        outputs = output;
        params = signs;
        inputs = sources;
    }
    lane = index;
}

BlockRunner CLibEl_101::runner() const { return &CLibEl_101::runRow; }

// A zero or NaN sign subtracts. Two inputs, the common case, go without the loop.
void CLibEl_101::calc() {
    if (fitsLane()) {
        const double a = *inputs[0], b = *inputs[1];
        outputs[0] = signedBy(params[0], a) + signedBy(params[1], b);
        return;
    }
    outputs[0] = sumBySigns(*this);
}

// A row in neighbouring lanes reads its signs and sources and writes its outputs in sequence;
// where the sources of neighbouring lanes follow one another too, it reads them as two arrays.
void CLibEl_101::runRow(CBlkTemplate* const* blocks, std::uint32_t count) {
    const CBlkTemplate* first = blocks[0];
    if (first->lane == kNoLane) {
        for (std::uint32_t i = 0; i < count; ++i) static_cast<CLibEl_101*>(blocks[i])->CLibEl_101::calc();
        return;
    }
    double* const out = first->outputs;
    const double* const signs = first->params;
    double* const* const sources = first->inputs;
    const std::uint64_t* const follow = first->context->summatorsFollow;
    if (!follow) return sumThrough(out, signs, sources, 0, count);
    const std::uint32_t lane = first->lane;
    for (std::uint32_t i = 0; i < count;) {
        const std::uint32_t end = FollowingSources::runEnd(follow, lane + i, lane + count) - lane;
        // Arrays that overlap the outputs (a summator reading another of the same run) are read
        // in order, through the pointers.
        const double* const a = sources[2 * i];
        const double* const b = sources[2 * i + 1];
        const std::size_t n = end - i;
        const auto apart = [&](const double* p) {
            const auto at = reinterpret_cast<std::uintptr_t>(p), from = reinterpret_cast<std::uintptr_t>(out + i);
            return at + n * sizeof(double) <= from || at >= from + n * sizeof(double);
        };
        if (n >= 2 && apart(a) && apart(b))
            sumArrays(out + i, signs + 2 * std::size_t{i}, a, b, n);
        else
            sumThrough(out, signs, sources, i, end);
        i = end;
    }
}

#if defined(__SSE2__)
// Both terms of a lane in one register: the two signs are neighbours, so one comparison
// gives both flips (the sign bit where !(sign > 0), NaN included, as signedBy) and one
// exclusive or applies them. The sum adds the first term to the second, so that of two NaN
// terms it keeps the second's payload, as the optimised build of the block's own
// computation does (the language leaves that choice to the compiler).
void CLibEl_101::sumThrough(double* out, const double* signs, double* const* sources, std::uint32_t from,
                            std::uint32_t to) {
    const __m128d zero = _mm_setzero_pd(), signBit = _mm_set1_pd(-0.0);
    for (std::uint32_t i = from; i < to; ++i) {
        const __m128d flip = _mm_and_pd(_mm_cmpnlt_pd(zero, _mm_loadu_pd(signs + 2 * i)), signBit);
        const __m128d terms = _mm_xor_pd(_mm_loadh_pd(_mm_load_sd(sources[2 * i]), sources[2 * i + 1]), flip);
        out[i] = _mm_cvtsd_f64(_mm_add_sd(_mm_unpackhi_pd(terms, terms), terms));
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four lanes at a time, as sumArrays takes two; returns the lanes it took.
__attribute__((target("avx2"))) static std::size_t sumArraysWide(double* out, const double* signs, const double* a,
                                                                 const double* b, std::size_t n) {
    const __m256d zero = _mm256_setzero_pd(), signBit = _mm256_set1_pd(-0.0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d s0 = _mm256_loadu_pd(signs + 2 * i), s1 = _mm256_loadu_pd(signs + 2 * i + 4);
        // The unpacking takes lanes 0 2 1 3; the permutation puts them back in order.
        const __m256d first = _mm256_permute4x64_pd(_mm256_unpacklo_pd(s0, s1), 0xD8);
        const __m256d second = _mm256_permute4x64_pd(_mm256_unpackhi_pd(s0, s1), 0xD8);
        const __m256d flipA = _mm256_and_pd(_mm256_cmp_pd(zero, first, _CMP_NLT_UQ), signBit);
        const __m256d flipB = _mm256_and_pd(_mm256_cmp_pd(zero, second, _CMP_NLT_UQ), signBit);
        const __m256d termA = _mm256_xor_pd(_mm256_loadu_pd(a + i), flipA);
        const __m256d termB = _mm256_xor_pd(_mm256_loadu_pd(b + i), flipB);
        _mm256_storeu_pd(out + i, _mm256_add_pd(termB, termA));
    }
    return i;
}
#endif

// Two lanes at a time: their first terms in one register and their second in another, each
// sum the second term plus the first, as above.
void CLibEl_101::sumArrays(double* out, const double* signs, const double* a, const double* b, std::size_t n) {
    const __m128d zero = _mm_setzero_pd(), signBit = _mm_set1_pd(-0.0);
    std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (n >= 4 && wideLanes()) i = sumArraysWide(out, signs, a, b, n);
#endif
    for (; i + 2 <= n; i += 2) {
        const __m128d s0 = _mm_loadu_pd(signs + 2 * i), s1 = _mm_loadu_pd(signs + 2 * i + 2);
        const __m128d flipA = _mm_and_pd(_mm_cmpnlt_pd(zero, _mm_unpacklo_pd(s0, s1)), signBit);
        const __m128d flipB = _mm_and_pd(_mm_cmpnlt_pd(zero, _mm_unpackhi_pd(s0, s1)), signBit);
        const __m128d termA = _mm_xor_pd(_mm_loadu_pd(a + i), flipA);
        const __m128d termB = _mm_xor_pd(_mm_loadu_pd(b + i), flipB);
        _mm_storeu_pd(out + i, _mm_add_pd(termB, termA));
    }
    if (i < n) {
        const __m128d flip = _mm_and_pd(_mm_cmpnlt_pd(zero, _mm_loadu_pd(signs + 2 * i)), signBit);
        const __m128d terms = _mm_xor_pd(_mm_loadh_pd(_mm_load_sd(a + i), b + i), flip);
        out[i] = _mm_cvtsd_f64(_mm_add_sd(_mm_unpackhi_pd(terms, terms), terms));
    }
}
#else
void CLibEl_101::sumThrough(double* out, const double* signs, double* const* sources, std::uint32_t from,
                            std::uint32_t to) {
    for (std::uint32_t i = from; i < to; ++i) {
        const double a = *sources[2 * i], b = *sources[2 * i + 1];
        out[i] = signedBy(signs[2 * i], a) + signedBy(signs[2 * i + 1], b);
    }
}

void CLibEl_101::sumArrays(double* out, const double* signs, const double* a, const double* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = signedBy(signs[2 * i], a[i]) + signedBy(signs[2 * i + 1], b[i]);
}
#endif

CLibEl_101Three::CLibEl_101Three(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t)
    : CBlkTemplate(c, 101, i, o, i, {1, 1, 1}) {
    std::fill_n(params, heldPrm(), 1.0);
    if (heldInp() == 3 && heldOut() == 1 && heldPrm() == 3) {
        moveArrays(&output_, signs_, sources_);
        arraysHere_ = 1;
    }
}

BlockRunner CLibEl_101Three::runner() const { return &runTyped<CLibEl_101Three>; }

void CLibEl_101Three::calc() {
    if (!arraysHere_) {
        outputs[0] = sumBySigns(*this);
        return;
    }
    const double a = *sources_[0], b = *sources_[1], d = *sources_[2];
    double out = signs_[0] > 0 ? a : -a;
    out = signs_[1] > 0 ? out + b : out - b;
    out = signs_[2] > 0 ? out + d : out - d;
    output_ = out;
}

CLibEl_102::CLibEl_102(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 102, i, o, p, {0, 1, 0}) {
    std::fill_n(inputs, heldInp(), &context->oneSource);
}

BlockRunner CLibEl_102::runner() const { return &runTyped<CLibEl_102>; }

void CLibEl_102::calc() {
    double out = 1.0;
    for (unsigned k = 1; k <= amntInp; ++k) out = in(k) * out;
    outputs[0] = out;
}

CLibEl_103::CLibEl_103(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 103, i, o, p, {2, 1, 0}) {}

BlockRunner CLibEl_103::runner() const { return &runTyped<CLibEl_103>; }

void CLibEl_103::calc() { outputs[0] = in(1) / in(2); }

CLibEl_104::CLibEl_104(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 104, i, o, p, {1, 1, 0}) {}

BlockRunner CLibEl_104::runner() const { return &runTyped<CLibEl_104>; }

void CLibEl_104::calc() { outputs[0] = 1.0 / in(1); }

CLibEl_105::CLibEl_105(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 105, i, o, p, {2, 1, 1}) {}

BlockRunner CLibEl_105::runner() const { return &runTyped<CLibEl_105>; }

void CLibEl_105::calc() { outputs[0] = amntInp == 1 ? std::pow(in(1), prm(1)) : std::pow(in(2), in(1)); }

CLibEl_106::CLibEl_106(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 106, i, o, p, {1, 1, 0}) {}

BlockRunner CLibEl_106::runner() const { return &runTyped<CLibEl_106>; }

void CLibEl_106::calc() { outputs[0] = std::sqrt(in(1)); }

CLibEl_107::CLibEl_107(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 107, i, o, p, {1, 1, 1}) {
    std::fill_n(params, heldPrm(), 1.0);
}

BlockRunner CLibEl_107::runner() const { return &runTyped<CLibEl_107>; }

void CLibEl_107::calc() {
    outputs[0] = in(1);
    if (amntOut == 2) outputs[1] = prm(1) > 0 ? in(1) : -in(1);
}

namespace {

// A zero divisor is replaced by the smallest normal double, so the output stays finite for
// moderate inputs.
double latchDivisor(double prm1) { return prm1 == 0 ? DBL_MIN : prm1; }

}  // namespace

CLibEl_108::CLibEl_108(SimContext* c, std::uint16_t i, std::uint16_t o, std::uint16_t p)
    : CBlkTemplate(c, 108, i, o, p, {1, 1, 1}), divisor(latchDivisor(0.0)) {
    if (heldInp() == 1 && heldOut() == 1 && heldPrm() == 1) {
        moveArrays(&output_, &param_, source_);
        arraysHere_ = 1;
    }
}

void CLibEl_108::onStage(int code) {
    if (code == runmode::kStageFreshRun || code == runmode::kStageNextRun) divisor = latchDivisor(prm(1));
}

BlockRunner CLibEl_108::runner() const { return &runTyped<CLibEl_108>; }

void CLibEl_108::calc() {
    if (arraysHere_) {
        output_ = *source_[0] / divisor;
        return;
    }
    outputs[0] = in(1) / divisor;
}

}  // namespace BlocksLibrary
