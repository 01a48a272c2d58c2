#include "decoder/page_warm_up.h"

#include <cstring>
#include <system_error>

namespace ortivel {
namespace {

// Below this a thread costs more than the faults it saves.
constexpr size_t kBackgroundMinBytes = size_t{2} << 20;

}  // namespace

PageWarmUp::~PageWarmUp() {
    Finish();
}

void PageWarmUp::Start(uint8_t* block, size_t size) {
    Finish();
    if (block == nullptr || size == 0) return;
    if (size >= kBackgroundMinBytes) {
        try {
            worker_ = std::thread([block, size] { std::memset(block, 0, size); });
            return;
        } catch (const std::system_error&) {
            // No thread to spare: filled here instead.
        }
    }
    std::memset(block, 0, size);
}

void PageWarmUp::Finish() {
    if (worker_.joinable()) worker_.join();
}

}  // namespace ortivel
