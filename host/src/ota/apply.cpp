// ota_apply: the staged build becomes the current one and is served.
#include "ota/ota.h"

namespace nomlark::ota {

void apply_update(Ota& ota) {
  (void)ota.state.with([&](Saved& saved) {
    if (saved.pending) {
      saved.current = std::move(saved.pending);
      saved.pending.reset();
    }
    saved.boot_attempts = 0;
    // The state lock is held while the slot's write lock is taken, never the reverse.
    ota.served_build->store(saved.current);
    (void)save_state(ota.dir, saved);
  });
  collect_blobs(ota);
}

void ota_apply(Ota& ota) { apply_update(ota); }

}  // namespace nomlark::ota
