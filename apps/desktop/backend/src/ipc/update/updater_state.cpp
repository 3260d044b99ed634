/*
 * Builds the updater state for the offline preview: an update is already marked available, so a
 * submitted intent can start the flow without any check having run.
 */
#include "vandrels/desktop/ipc/updater_state.hpp"

namespace vandrels::desktop::ipc {

UpdaterRuntimeState UpdaterRuntimeState::offline_preview() {
  UpdaterRuntimeState s;
  s.available = UpdateAvailableDto{
      "0.1.1-offline-preview",
      "Update ready",
      "A local validation update is available for offline testing.",
      {"Local app and DMG packaging can be built for developer validation.",
       "Update prompts wait for active runs before starting idle installs.",
       "Signing, notarization, update keys, and publication remain human-gated."},
      true};
  return s;
}

}  // namespace vandrels::desktop::ipc
