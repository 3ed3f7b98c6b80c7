#include <QCoreApplication>
#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

// QProcess starts children with clone(CLONE_VM | CLONE_VFORK). The thread sanitizer handles clone as a
// fork: it locks its own state before the call and unlocks it after, in the child and in the parent.
// With a shared address space the child's unlock releases the parent's locks while the parent still
// counts them held, so its thread registry loses mutual exclusion (two threads get one id and the
// runtime crashes), and the child's "after fork" ignores land on the parent's main thread. A real fork
// gives the child its own copy, as the sanitizer expects; QProcess works the same either way.
extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept {
    using TClone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto next = reinterpret_cast<TClone>(dlsym(RTLD_NEXT, "clone"));
    va_list rest;
    va_start(rest, arg);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    if ((flags & CLONE_VFORK) && !(flags & CLONE_THREAD))
        flags &= ~(CLONE_VM | CLONE_VFORK);
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
#endif

// Tests get a Qt application so that workers can hand notifications to the main thread.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
