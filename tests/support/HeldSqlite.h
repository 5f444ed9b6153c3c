#pragma once

// SQLite's access to files for every connection the test program opens from install() on,
// through a layer that lets a test put two holds on the chat store, so that what the store does
// meanwhile is ordered against the test, never raced:
// - the check of the file stopped inside one of its reads (the thread "ChatStoreCheck");
// - the store's own thread ("ChatStore") stopped in a pause of its wait for another program's
//   lock. SQLite counts that wait by the pauses it asked for, not by the clock: a held pause
//   takes none of the wait's time.
// Each hold ends when the test lets it go, or after 30 s (a store that never lets go fails its
// test rather than hanging it). A held check is also let go by a stop of the check: SQLite's
// interrupt of a connection, called by the code under test, is seen here.
namespace HeldSqlite {

// Puts the layer under every connection opened from now on; before the first one.
void install();

// The check's `nth` read from now on (1: its next) holds it until let go.
void holdCheckAtRead(int nth);
// Waits until the check is held, at most 30 s; whether it is.
bool waitUntilCheckHeld();
void letCheckGo();
// Whether the check was let go by an interrupt of SQLite (a stop), not by the test or the 30 s.
bool checkLetGoByAStop();
// The reads the check made since it was let go.
int checkReadsSinceLetGo();

// The store thread's next pause in a wait for a lock holds it until let go.
void holdNextLockWait();
// Whether a pause of the store thread is held now.
bool lockWaitHeld();
void letLockWaitGo();

} // namespace HeldSqlite
