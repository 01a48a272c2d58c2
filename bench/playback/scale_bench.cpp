// The renderer's scale step for pictures much larger than the video area (3840x2160 and
// 1920x1080 into the window's 819x512), against the ways libswscale offers to do it: the filters,
// reading every other row (a doubled stride), and its slice threads.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <vector>

#include "playback/sws_render.h"

namespace {

constexpr int kAreaWidth = 819, kAreaHeight = 512;

std::vector<uint8_t> Picture(int width, int height) {
    std::vector<uint8_t> picture(static_cast<size_t>(width) * 2 * height);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>((i * 7) >> 3);
    return picture;
}

// args: source height (width 16:9), libswscale filter, row step, threads.
void SwsOption(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0)), width = height * 16 / 9;
    const int filter = static_cast<int>(state.range(1)), step = static_cast<int>(state.range(2));
    const auto picture = Picture(width, height);
    RgbImage target;
    target.Allocate(kAreaWidth, kAreaHeight);
    SwsContext* scaler = sws_alloc_context();
    av_opt_set_int(scaler, "srcw", width, 0);
    av_opt_set_int(scaler, "srch", height / step, 0);
    av_opt_set_int(scaler, "src_format", AV_PIX_FMT_YUYV422, 0);
    av_opt_set_int(scaler, "dstw", kAreaWidth, 0);
    av_opt_set_int(scaler, "dsth", kAreaHeight, 0);
    av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_RGB32, 0);
    av_opt_set_int(scaler, "sws_flags", filter, 0);
    av_opt_set_int(scaler, "threads", state.range(3), 0);
    if (sws_init_context(scaler, nullptr, nullptr) < 0) {
        state.SkipWithError("no scaler");
        return;
    }
    const uint8_t* const source[4] = {picture.data()};
    const int sourceStride[4] = {width * 2 * step};
    uint8_t* const destination[4] = {target.pixels};
    const int destinationStride[4] = {target.stride};
    for (auto _ : state) {
        sws_scale(scaler, source, sourceStride, 0, height / step, destination, destinationStride);
    }
    sws_freeContext(scaler);
}

void ArgsFor(benchmark::internal::Benchmark* b) {
    for (int height : {2160, 1080}) {
        for (int filter : {SWS_BILINEAR, SWS_FAST_BILINEAR, SWS_AREA, SWS_POINT}) {
            for (int step : {1, 2}) b->Args({height, filter, step, 1});
        }
        b->Args({height, SWS_BILINEAR, 1, 2});
        b->Args({height, SWS_AREA, 1, 2});
    }
    b->ArgNames({"height", "filter", "rowstep", "threads"});
}
BENCHMARK(SwsOption)->Apply(ArgsFor)->Unit(benchmark::kMillisecond);

// What the renderer does: its choice of filter and rows for the ratio.
void RendererScale(benchmark::State& state) {
    const int height = static_cast<int>(state.range(0)), width = height * 16 / 9;
    const auto picture = Picture(width, height);
    RgbImage target;
    target.Allocate(kAreaWidth, kAreaHeight);
    CSwsRender render(nullptr);
    const ScaleSource source{picture.data(), width, height, width * 2};
    for (auto _ : state) render.Scale(source, target, {0, 0, kAreaWidth, kAreaHeight});
}
BENCHMARK(RendererScale)->Arg(2160)->Arg(1080)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
