/*
 * Registers a file layer named "held" as SQLite's default that hands every call to the previous
 * default, with two hooks: reads on the "ChatStoreCheck" thread count down to an armed read that
 * blocks, and sleeps on the "ChatStore" thread can block once. Both hooks and the test's functions
 * share one mutex-guarded Holds record and one condition variable, so a test arms a hold, waits
 * for it to be reached, inspects, then lets it go. A hold also ends after holdAtMost, and the
 * check's hold ends when sqlite3_interrupt is called.
 */
#include "support/HeldSqlite.h"

#include <QString>
#include <QThread>

#include <dlfcn.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// Upper bound for every wait here, the holds and the test's wait for a hold alike.
constexpr auto holdAtMost = std::chrono::seconds(30);

// How the check's hold ended; `no` means it has not ended or was never armed.
enum class LetGo { no, byTest, byStop, byTime };

struct Holds {
    std::mutex mutex;
    std::condition_variable changed;
    // The check.
    int readsUntilHeld = 0; // 0: no hold asked for
    bool checkHeld = false;
    LetGo checkLetGo = LetGo::no;
    // Counted at the start of each read once the hold ended, so the held read itself is not
    // included.
    int readsSinceLetGo = 0;
    // The store thread's waits for a lock.
    bool holdLockWait = false;
    bool lockWaitHeld = false;
    bool lockWaitLetGo = false;
};

Holds &holds() {
    static Holds shared;
    return shared;
}

bool onThread(const char *name) {
    return QThread::currentThread()->objectName() == QLatin1StringView(name);
}

void checkReads() {
    if (!onThread("ChatStoreCheck"))
        return;
    Holds &h = holds();
    std::unique_lock lock(h.mutex);
    if (h.checkLetGo != LetGo::no)
        ++h.readsSinceLetGo;
    // A count of 0 means nothing is armed and is never decremented. With nth 3, the first read
    // leaves 2, the second 1, and the third reaches 0 and blocks.
    if (h.readsUntilHeld == 0 || --h.readsUntilHeld > 0)
        return;
    h.checkHeld = true;
    h.changed.notify_all();
    // wait_for returns false only when the predicate is still false at the timeout, and that case
    // is recorded as byTime.
    if (!h.changed.wait_for(lock, holdAtMost, [&h] { return h.checkLetGo != LetGo::no; }))
        h.checkLetGo = LetGo::byTime;
    // The count is now 0, so no further read holds until holdCheckAtRead arms it again.
    h.checkHeld = false;
}

// A hold asked for and not reached yet is called off alike.
void letCheckGoAs(LetGo how) {
    Holds &h = holds();
    std::lock_guard lock(h.mutex);
    // Only the first let-go counts, and only when a hold is armed or in place; an armed hold not
    // yet reached is disarmed and still records how it ended.
    if (h.checkLetGo != LetGo::no || (!h.checkHeld && h.readsUntilHeld == 0))
        return;
    h.readsUntilHeld = 0;
    h.checkLetGo = how;
    h.changed.notify_all();
}

void lockWaitPauses() {
    if (!onThread("ChatStore"))
        return;
    Holds &h = holds();
    std::unique_lock lock(h.mutex);
    if (!h.holdLockWait)
        return;
    // Cleared as the hold is taken, so each holdNextLockWait holds one pause only.
    h.holdLockWait = false;
    h.lockWaitHeld = true;
    h.changed.notify_all();
    // A timeout just continues into the real sleep; the result is not needed.
    h.changed.wait_for(lock, holdAtMost, [&h] { return h.lockWaitLetGo; });
    h.lockWaitHeld = false;
}

// The default file layer of SQLite, which the one below hands everything to.
sqlite3_vfs *real() {
    // Looked up once, on the first call. install calls this before registering its layer, so the
    // value is the prior default and never the layer itself, which would forward to itself.
    static sqlite3_vfs *const found = sqlite3_vfs_find(nullptr);
    return found;
}

// A file of the layer: its own header, followed by the file of the real layer.
struct File {
    // Only the header SQLite expects; the real layer's file is stored directly after it, within
    // the szOsFile that install reserves.
    sqlite3_file base;
};

sqlite3_file *inner(sqlite3_file *file) {
    // The address just past this layer's header, where the real file lives.
    return reinterpret_cast<sqlite3_file *>(reinterpret_cast<File *>(file) + 1);
}

int fileClose(sqlite3_file *f) {
    return inner(f)->pMethods->xClose(inner(f));
}
int fileRead(sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset) {
    // Reads are the only file operation hooked; all others forward unchanged.
    checkReads();
    return inner(f)->pMethods->xRead(inner(f), buffer, amount, offset);
}
int fileWrite(sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset) {
    return inner(f)->pMethods->xWrite(inner(f), buffer, amount, offset);
}
int fileTruncate(sqlite3_file *f, sqlite3_int64 size) {
    return inner(f)->pMethods->xTruncate(inner(f), size);
}
int fileSync(sqlite3_file *f, int flags) {
    return inner(f)->pMethods->xSync(inner(f), flags);
}
int fileSize(sqlite3_file *f, sqlite3_int64 *size) {
    return inner(f)->pMethods->xFileSize(inner(f), size);
}
int fileLock(sqlite3_file *f, int level) {
    return inner(f)->pMethods->xLock(inner(f), level);
}
int fileUnlock(sqlite3_file *f, int level) {
    return inner(f)->pMethods->xUnlock(inner(f), level);
}
int fileCheckReservedLock(sqlite3_file *f, int *out) {
    return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
}
int fileControl(sqlite3_file *f, int op, void *arg) {
    return inner(f)->pMethods->xFileControl(inner(f), op, arg);
}
int fileSectorSize(sqlite3_file *f) {
    return inner(f)->pMethods->xSectorSize(inner(f));
}
int fileDeviceCharacteristics(sqlite3_file *f) {
    return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
}
int fileShmMap(sqlite3_file *f, int page, int size, int extend, void volatile **out) {
    return inner(f)->pMethods->xShmMap(inner(f), page, size, extend, out);
}
int fileShmLock(sqlite3_file *f, int offset, int n, int flags) {
    return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
}
void fileShmBarrier(sqlite3_file *f) {
    inner(f)->pMethods->xShmBarrier(inner(f));
}
int fileShmUnmap(sqlite3_file *f, int deleteFlag) {
    return inner(f)->pMethods->xShmUnmap(inner(f), deleteFlag);
}
int fileFetch(sqlite3_file *f, sqlite3_int64 offset, int amount, void **out) {
    return inner(f)->pMethods->xFetch(inner(f), offset, amount, out);
}
int fileUnfetch(sqlite3_file *f, sqlite3_int64 offset, void *page) {
    return inner(f)->pMethods->xUnfetch(inner(f), offset, page);
}

// Version 3 of the method table, so the shared-memory and memory-map entries are forwarded too.
const sqlite3_io_methods fileMethods = {
    3,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    fileShmMap,
    fileShmLock,
    fileShmBarrier,
    fileShmUnmap,
    fileFetch,
    fileUnfetch,
};

int layerOpen(sqlite3_vfs *, const char *name, sqlite3_file *f, int flags, int *outFlags) {
    f->pMethods = nullptr;
    // The real layer fills in the file stored after this header.
    const int opened = real()->xOpen(real(), name, inner(f), flags, outFlags);
    // Without methods the real file needs no close, and neither does this one.
    if (inner(f)->pMethods)
        f->pMethods = &fileMethods;
    return opened;
}
int layerDelete(sqlite3_vfs *, const char *name, int syncDir) {
    return real()->xDelete(real(), name, syncDir);
}
int layerAccess(sqlite3_vfs *, const char *name, int flags, int *out) {
    return real()->xAccess(real(), name, flags, out);
}
int layerFullPathname(sqlite3_vfs *, const char *name, int size, char *out) {
    return real()->xFullPathname(real(), name, size, out);
}
void *layerDlOpen(sqlite3_vfs *, const char *name) {
    return real()->xDlOpen(real(), name);
}
void layerDlError(sqlite3_vfs *, int size, char *out) {
    real()->xDlError(real(), size, out);
}
void (*layerDlSym(sqlite3_vfs *, void *handle, const char *symbol))() {
    return real()->xDlSym(real(), handle, symbol);
}
void layerDlClose(sqlite3_vfs *, void *handle) {
    real()->xDlClose(real(), handle);
}
int layerRandomness(sqlite3_vfs *, int size, char *out) {
    return real()->xRandomness(real(), size, out);
}
int layerSleep(sqlite3_vfs *, int microseconds) {
    // The hold comes before the real sleep, so the pause still takes place once it is let go.
    lockWaitPauses();
    return real()->xSleep(real(), microseconds);
}
int layerCurrentTime(sqlite3_vfs *, double *out) {
    return real()->xCurrentTime(real(), out);
}
int layerGetLastError(sqlite3_vfs *, int size, char *out) {
    return real()->xGetLastError(real(), size, out);
}
int layerCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out) {
    return real()->xCurrentTimeInt64(real(), out);
}

} // namespace

// Seen here before SQLite acts on it: the stop of a held check lets it go, so the check goes on
// only once it has been interrupted. (The test program's own definition takes the place of the
// library's for the code linked into it; the library's is called on.)
extern "C" void sqlite3_interrupt(sqlite3 *connection) {
    using Interrupt = void (*)(sqlite3 *);
    // RTLD_NEXT finds the next definition after this one, the library's, resolved once on the
    // first call.
    static const auto library = reinterpret_cast<Interrupt>(dlsym(RTLD_NEXT, "sqlite3_interrupt"));
    library(connection);
    // The library's interrupt is already requested when the held check wakes, so its next step
    // sees it.
    letCheckGoAs(LetGo::byStop);
}

namespace HeldSqlite {

void install() {
    // Built once on the first install; version 2 of the layer includes xCurrentTimeInt64.
    static sqlite3_vfs layer = [] {
        sqlite3_vfs made{};
        made.iVersion = 2;
        // Room for this layer's header plus the real layer's file, which inner() relies on.
        made.szOsFile = int(sizeof(File)) + real()->szOsFile;
        made.mxPathname = real()->mxPathname;
        made.zName = "held";
        made.xOpen = layerOpen;
        made.xDelete = layerDelete;
        made.xAccess = layerAccess;
        made.xFullPathname = layerFullPathname;
        made.xDlOpen = layerDlOpen;
        made.xDlError = layerDlError;
        made.xDlSym = layerDlSym;
        made.xDlClose = layerDlClose;
        made.xRandomness = layerRandomness;
        made.xSleep = layerSleep;
        made.xCurrentTime = layerCurrentTime;
        made.xGetLastError = layerGetLastError;
        made.xCurrentTimeInt64 = layerCurrentTimeInt64;
        return made;
    }();
    // Made the default only if it is not already, so calling install again changes nothing.
    if (sqlite3_vfs_find(nullptr) != &layer)
        sqlite3_vfs_register(&layer, 1);
}

// Arming also clears the outcome and the read count of any earlier hold.
void holdCheckAtRead(int nth) {
    Holds &h = holds();
    std::lock_guard lock(h.mutex);
    h.readsUntilHeld = nth;
    h.checkHeld = false;
    h.checkLetGo = LetGo::no;
    h.readsSinceLetGo = 0;
}

bool waitUntilCheckHeld() {
    Holds &h = holds();
    std::unique_lock lock(h.mutex);
    // Returns false if the check is still not held after 30 s.
    return h.changed.wait_for(lock, holdAtMost, [&h] { return h.checkHeld; });
}

void letCheckGo() {
    letCheckGoAs(LetGo::byTest);
}

bool checkLetGoByAStop() {
    Holds &h = holds();
    std::lock_guard lock(h.mutex);
    return h.checkLetGo == LetGo::byStop;
}

int checkReadsSinceLetGo() {
    Holds &h = holds();
    std::lock_guard lock(h.mutex);
    return h.readsSinceLetGo;
}

// Arms a single hold and clears the state of the previous one.
void holdNextLockWait() {
    Holds &h = holds();
    std::lock_guard lock(h.mutex);
    h.holdLockWait = true;
    h.lockWaitHeld = false;
    h.lockWaitLetGo = false;
}

bool lockWaitHeld() {
    Holds &h = holds();
    std::lock_guard lock(h.mutex);
    return h.lockWaitHeld;
}

void letLockWaitGo() {
    Holds &h = holds();
    std::lock_guard lock(h.mutex);
    // Also disarms a hold not yet reached, so a later pause is not held.
    h.holdLockWait = false;
    h.lockWaitLetGo = true;
    h.changed.notify_all();
}

} // namespace HeldSqlite
