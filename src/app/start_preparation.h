#pragma once

namespace vontu {

// Starts, on one thread of its own, work that the first frame waits for and that needs neither the
// event loop nor the start's order, so that it runs while the start's first steps do:
// - the keyring's preparation (KeychainSecretStore::prepare), which the first credential read
//   would otherwise do in full inside the media-key step;
// - the toolkit's font database: fontconfig's configuration (its XML files) and cache, and the
//   list of installed faces. The toolkit guards the database with a lock, so the first page that
//   lays out text takes it filled or waits for the thread, never fills it a second time.
// Called once, on the main thread, after the application object exists.
void prepareStartInBackground();

}  // namespace vontu
