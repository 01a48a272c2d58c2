// PlanarToPackedYuy2 against memcpy of the same output size and against libswscale's unscaled
// yuv420p -> yuyv422 conversion; decode + conversion frames per second through the library's
// C ABI on the streams named by MIROVAN_BENCH_STREAMS (set by run.sh).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "decoder/ortivel.h"
#include "decoder/yuy2.h"
#include "media/media_source.h"

namespace {

// One 4:2:0 picture: a full-size Y plane, U and V planes of (width/2)×(height/2), and a packed
// output of 2 bytes per pixel. For 1920×1080 that is Y 2,073,600 bytes, U and V 518,400 each, and
// out 4,147,200.
struct Picture420 {
    int width, height;
    std::vector<uint8_t> y, u, v, out;
    Picture420(int w, int h)
        : width(w),
          height(h),
          y(size_t(w) * h),
          u(size_t(w / 2) * (h / 2)),
          v(u.size()),
          out(size_t(w) * h * 2) {
        // The fixed seed gives every run and every benchmark the same sample values to convert.
        std::mt19937 random(1);
        for (auto* plane : {&y, &u, &v})
            for (auto& sample : *plane) sample = uint8_t(random());
    }
};

void SetBytes(benchmark::State& state, const Picture420& picture) {
    // Only output bytes are counted, so memcpy, swscale and each converter are rated on the same 2
    // bytes per pixel. frames/s is the iteration count turned into a per-second rate.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture.out.size()));
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

using ConvertFn = void (*)(const uint8_t*, int32_t, const uint8_t*, const uint8_t*, uint8_t*,
                           int32_t, int32_t, int32_t);

// The converter is a template argument, so each implementation gets its own benchmark with the
// same body. Strides are width for Y and width*2 for the packed output.
template <ConvertFn Convert>
void BM_Yuy2(benchmark::State& state) {
    Picture420 p(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        Convert(p.y.data(), p.width, p.u.data(), p.v.data(), p.out.data(), p.width, p.height,
                p.width * 2);
        // Keeps the compiler from treating the writes to out as unused and dropping them.
        benchmark::ClobberMemory();
    }
    SetBytes(state, p);
}

void BM_Memcpy(benchmark::State& state) {
    Picture420 p(int(state.range(0)), int(state.range(1)));
    // The copy moves exactly as many bytes as a conversion writes. This makes it the floor the
    // converters are measured against.
    std::vector<uint8_t> source(p.out.size(), 7);
    for (auto _ : state) {
        std::memcpy(p.out.data(), source.data(), p.out.size());
        benchmark::ClobberMemory();
    }
    SetBytes(state, p);
}

void BM_Swscale(benchmark::State& state) {
    Picture420 p(int(state.range(0)), int(state.range(1)));
    // Same size in and out with point sampling makes this an unscaled format conversion. The
    // context is built outside the timed loop, so only sws_scale is measured.
    SwsContext* context = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, p.width, p.height,
                                         AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* source[3] = {p.y.data(), p.u.data(), p.v.data()};
    // The chroma strides are width/2, matching the tightly packed U and V planes of Picture420.
    const int sourceStrides[3] = {p.width, p.width / 2, p.width / 2};
    uint8_t* destination[1] = {p.out.data()};
    const int destinationStrides[1] = {p.width * 2};
    for (auto _ : state) {
        sws_scale(context, source, sourceStrides, 0, p.height, destination, destinationStrides);
        benchmark::ClobberMemory();
    }
    sws_freeContext(context);
    SetBytes(state, p);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({704, 576});
}

BENCHMARK(BM_Memcpy)->Apply(Sizes);
BENCHMARK(BM_Yuy2<ortivel::PlanarToPackedYuy2>)->Name("BM_Yuy2")->Apply(Sizes);
#if ORTIVEL_HAVE_SSE2
BENCHMARK(BM_Yuy2<ortivel::PlanarToPackedYuy2Sse2>)->Name("BM_Yuy2Sse2")->Apply(Sizes);
void BM_Yuy2Avx2(benchmark::State& state) {
    // The call yields the AVX2 converter. When it yields null, the benchmark is reported as
    // skipped instead of being run.
    if (!ortivel::PlanarToPackedYuy2Avx2()) {
        state.SkipWithError("no AVX2 on this machine");
        return;
    }
    Picture420 p(int(state.range(0)), int(state.range(1)));
    const auto convert = ortivel::PlanarToPackedYuy2Avx2();
    for (auto _ : state) {
        convert(p.y.data(), p.width, p.u.data(), p.v.data(), p.out.data(), p.width, p.height,
                p.width * 2);
        benchmark::ClobberMemory();
    }
    SetBytes(state, p);
}
BENCHMARK(BM_Yuy2Avx2)->Apply(Sizes);
#endif
BENCHMARK(BM_Yuy2<ortivel::PlanarToPackedYuy2Portable>)->Name("BM_Yuy2Portable")->Apply(Sizes);
BENCHMARK(BM_Swscale)->Apply(Sizes);

// Decodes a whole stream per iteration with a fresh decoder, as playback would from its start.
void BM_DecodeStream(benchmark::State& state, int32_t type, std::string path) {
    // All packets are read before timing. The source is opened only for the stream's width and
    // height.
    std::vector<MediaPacket> packets = ReadAllPackets(path, MediaKind::Video);
    std::string error;
    auto source = MediaSource::Open(path, error);
    if (packets.empty() || !source) {
        state.SkipWithError(("cannot read " + path).c_str());
        return;
    }
    const MediaStreamInfo info = source->Info();
    int64_t pictures = 0;
    for (auto _ : state) {
        // Creating, initialising and deleting the decoder sit inside the loop, so their cost is
        // part of each measured pass.
        CDecoder* decoder = new_decoder(type);
        decoder->Init(info.width, info.height);
        for (const MediaPacket& packet : packets) {
            uint8_t* picture = nullptr;
            int32_t width = 0, height = 0;
            decoder->Decode(packet.data.data(), uint32_t(packet.data.size()), &picture, &width,
                            &height);
            // Only calls that hand back a picture are counted. The count builds up over every
            // iteration, and kIsRate divides it by the total time to give pictures per second.
            pictures += picture != nullptr;
        }
        delete_decoder(decoder);
    }
    state.counters["frames/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

// MIROVAN_BENCH_STREAMS: "h264=path;h265=path".
void RegisterStreams() {
    const char* streams = std::getenv("MIROVAN_BENCH_STREAMS");
    if (!streams) return;
    std::istringstream list(streams);
    std::string entry;
    while (std::getline(list, entry, ';')) {
        // Entries without '=' are ignored. Any codec name other than "h265" decodes as H.264.
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        const std::string codec = entry.substr(0, equals), path = entry.substr(equals + 1);
        const int32_t type = codec == "h265" ? DECODER_H265 : DECODER_H264;
        // Each stream gets its own benchmark named after its codec. It reports in milliseconds and
        // uses wall-clock time rather than CPU time.
        benchmark::RegisterBenchmark(("BM_DecodeStream/" + codec).c_str(), BM_DecodeStream, type,
                                     path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Registration comes before Initialize so the stream benchmarks are listed and filtered like
    // the static ones.
    RegisterStreams();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The codecs' version texts go to standard output once per decoder; keep the table readable.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
