// What the system needs of the machine: its own file, the private temporary folder, the
// clock, signals and cancellation, and the single-instance guard.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace od {

// Full name of the running program, for reading its own file (the appended package).
std::string OwnFileName();
// The real path of the running program's file, for messages.
std::string OwnRealFileName();

// The name the program was started under (argv[0]) made into a full path, without
// resolving symbolic links: the extension test looks at this name.
std::string StartedFileName(const std::string& argv0);

// The program's own file name as the settings see it (set once by the entry; empty before).
void SetProgramFileName(const std::string& fileName);
const std::string& ProgramFileName();

// Large blocks (128 KiB and more) come from the system and go back to it when freed. Without
// a fixed threshold the C library raises it to the largest block freed so far, so a run's
// set-up tables of a few megabytes each, freed before the frames start, would stay in the
// process for the whole run. Where the library refuses, memory is only higher.
void ReturnLargeBlocksToTheSystem();

// Upper-cased extension of a file name, with its dot ("" when the name has none).
std::string UpperExtension(const std::string& fileName);

// The private folder shared by the user's copies (the lock file lives there), with a
// trailing separator. Created with mode 0700 when missing; refused (Exception) when it is
// a symbolic link, belongs to someone else or is not a directory. See ChoosePrivateFolder.
// Found once and held open. Where the folder is ${TMPDIR}/ondaris-<uid>/ and another user has
// that name, a fresh folder beside it (ondaris-<uid>-XXXXXX, by mkdtemp) is used instead, with
// a warning in the log; it is removed at exit when empty.
// Thread rule for the folders (PrivateFolder, TempFolder, RemoveCopyFolder,
// RemoveStaleCopyFolders, the guard's look-up): behind one lock, any thread (the run's set-up
// names and writes its page files on its own thread).
std::string PrivateFolder();

// This copy's own temporary folder inside the private folder, named after the process id,
// with a trailing separator; made (mode 0700) when missing, then held open. Several copies
// run at once without touching each other's files. An empty one is removed when the process
// exits.
std::string TempFolder();

// Removes this copy's folder and everything in it, through the descriptors opened when the
// folders were made (so a folder moved or swapped since by someone else changes nothing);
// throws when something could not be removed.
void RemoveCopyFolder();
// The same where nothing may throw (destructors, the lost-display path): a failure is logged.
void RemoveCopyFolderNoThrow() noexcept;

// Removes the folders of copies whose process no longer runs (a crash, a kill, or a mode
// that leaves its files), and an old folder that carries this copy's own process id.
void RemoveStaleCopyFolders();

// Where the private folder lives: $XDG_RUNTIME_DIR/ondaris/ when that variable names an
// absolute directory owned by the user with mode 0700, else ${XDG_CACHE_HOME:-~/.cache}/ondaris/
// when that cache folder is the user's own (made when missing), else
// ${TMPDIR:-/tmp}/ondaris-<uid>/.
std::string ChoosePrivateFolder();

// Makes sure folder (with or without trailing separator) exists and is a directory of
// owner with mode 0700, creating it or fixing its mode when it is the owner's own; a folder
// that others could write in is emptied after its mode is fixed. Throws Exception with a
// clear message otherwise.
void EnsurePrivateFolder(const std::string& folder, uid_t owner);

// SIGTERM, SIGINT and SIGHUP only mark a request to end: the handler sets a flag and wakes
// whoever waits through OnTerminationRequest (called on a thread of its own). Installed once.
// Thread rule: the flag is process-wide, a lock-free atomic that any thread may read.
void InstallTerminationHandlers();
bool TerminationRequested();
// Called (from a watcher thread) after a termination signal arrived; set before signals can
// arrive, for instance by the application layer to wake its event loop.
void SetTerminationWake(void (*wake)());

// Cancelling long pieces of work (loading, decoding and fitting a package's content, reading
// a page): their loops call ThrowIfCancelled every few milliseconds, which throws ECancelled
// once their own work is cancelled, or for good once a termination signal has arrived. Each
// piece of work has a token of its own (TBackgroundWork makes one per start): cancelling it
// stops that work and no other. A thread's checks follow the token its TCancelScope gave it;
// the worker pool's bands follow the token of the thread that gave the job.
// Thread rule: a token is a lock-free atomic, cancelled on one thread and checked on any; a
// scope is the calling thread's own.
class TCancelToken {
public:
  void Cancel() noexcept { FCancelled.store(true, std::memory_order_relaxed); }
  bool Cancelled() const noexcept { return FCancelled.load(std::memory_order_relaxed); }

private:
  std::atomic<bool> FCancelled{false};
};
static_assert(std::atomic<bool>::is_always_lock_free);
// While it lives, the calling thread's checks follow token (nullptr: the termination signal
// only); the token before comes back when it goes.
class TCancelScope {
public:
  explicit TCancelScope(const TCancelToken* token) noexcept;
  ~TCancelScope();
  TCancelScope(const TCancelScope&) = delete;
  TCancelScope& operator=(const TCancelScope&) = delete;

private:
  const TCancelToken* FBefore;
};
// The token the calling thread's checks follow (nullptr when none).
const TCancelToken* CurrentCancelToken() noexcept;
// True once the calling thread's work is cancelled, or a termination signal has arrived.
bool WorkCancelled();
void ThrowIfCancelled();

// 32-bit millisecond tick count of a monotonic clock (wraps after about 49 days).
uint32_t MillisecondTicks();
// Replaces the tick source (tests); nullptr returns to the system clock.
using TTickSource = uint32_t (*)();
void SetTickSource(TTickSource source);

// Named single-instance guard: an exclusive lock on a file of that name in the private
// folder. The kernel releases it when the process ends, however it ends. Where the private
// folder is a fresh one (another user took its usual name in the shared temporary folder),
// the guard is a socket of the user's own name in the kernel's abstract namespace instead;
// another user holding that name does not count. Taking it never waits for another process:
// the kernel says whose a holder is; where no one can say, the guard counts as held by
// another copy (with a line in the log), and the start ends at once.
class TInstanceGuard {
public:
  explicit TInstanceGuard(const std::string& name);
  ~TInstanceGuard();
  TInstanceGuard(const TInstanceGuard&) = delete;
  TInstanceGuard& operator=(const TInstanceGuard&) = delete;
  // True when another process holds the guard (the guard is then not ours).
  bool AlreadyExists() const { return FAlreadyExists; }
  void Close();

private:
  int FHandle = -1;
  bool FAlreadyExists = false;
};

// Whether a display is named in the environment: an X or a Wayland display, or a display
// system chosen by name (ONDARIS_DISPLAY, SDL_VIDEODRIVER).
bool DisplayAvailable();

} // namespace od
