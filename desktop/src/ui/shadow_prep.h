// Shadow masks drawn ahead on a thread pool, so that a box's first paint only
// blits its shadow.
#pragma once

class QThreadPool;

namespace tavorin_desktop::ui {

class Box;

// The pool that draws masks ahead; without one (the default) every mask is
// drawn when it is first painted.
void set_mask_pool(QThreadPool* pool);

// Starts drawing the masks `b`'s shadows will be painted from at its present
// size, those not drawn or being drawn yet. UI thread only.
void prepare_shadow_masks(const Box* b);

}  // namespace tavorin_desktop::ui
