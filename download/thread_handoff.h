// Work handed from one thread to the thread of a Qt object (a worker's update for a window, a
// stream thread's request for the sound thread), through Qt's queued calls.
//
// Qt queues the call under its own locks, made of atomics and futexes in libQt6Core, which is not
// built with ThreadSanitizer: the sanitizer cannot see that the work was handed over, so every
// copy the work carries (its texts, its numbers, the call object Qt keeps it in) looks written on
// one thread and read on another without order. Every such hand-off goes through PostTo or
// RunOn: under ThreadSanitizer they tell it where the hand-over happens (the sending side
// releases once the work is stored in Qt's call object, the receiving side acquires before it
// touches the work), so that the races it still reports are real ones of our code. Elsewhere they
// are plain QMetaObject::invokeMethod calls.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define MIROVAN_HANDOFF_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MIROVAN_HANDOFF_TSAN 1
#endif
#endif
#ifdef MIROVAN_HANDOFF_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace thread_handoff {

inline void Release([[maybe_unused]] void* token) {
#ifdef MIROVAN_HANDOFF_TSAN
    __tsan_release(token);
#endif
}

inline void Acquire([[maybe_unused]] void* token) {
#ifdef MIROVAN_HANDOFF_TSAN
    __tsan_acquire(token);
#endif
}

// The work as Qt stores it. Qt moves it into its heap call object on the sending thread (the
// last move releases at the object's address), then calls it by reference on the receiving
// thread and destroys it there (both acquire from that address before touching the work).
template <typename Work>
class HandedOver {
public:
    explicit HandedOver(Work work) : work_(std::move(work)) { Release(this); }
    HandedOver(HandedOver&& other) noexcept(std::is_nothrow_move_constructible_v<Work>)
        : work_(std::move(other.work_)) {
        Release(this);
    }
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() { Acquire(this); }

    void operator()() {
        Acquire(this);
        work_();
    }

private:
    Work work_;
};

}  // namespace thread_handoff

// Runs `work` later on the thread of `context`, unless `context` is destroyed first; returns at
// once. The work runs after everything this thread did before the call.
template <typename Work>
void PostTo(QObject* context, Work&& work) {
    QMetaObject::invokeMethod(
        context, thread_handoff::HandedOver<std::decay_t<Work>>(std::forward<Work>(work)),
        Qt::QueuedConnection);
}

// Runs `work` on the thread of `context` (another thread than this one) and waits until it ran;
// what it did is then seen by this thread.
template <typename Work>
void RunOn(QObject* context, Work&& work) {
    int done = 0;  // its address orders the work before the return
    auto run = [&work, &done] {
        work();
        thread_handoff::Release(&done);
    };
    QMetaObject::invokeMethod(context, thread_handoff::HandedOver<decltype(run)>(std::move(run)),
                              Qt::BlockingQueuedConnection);
    thread_handoff::Acquire(&done);
}
