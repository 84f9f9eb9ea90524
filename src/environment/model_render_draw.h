#pragma once
// The environment view's model inside its frame: GPU paints of the mesh and splat renderers, the
// CPU-made splat quads in batches the toolkit's 16-bit indices can address, the REC badge with
// its screenshot request, and the screenshots cropped into the recorder's frames.

#include <array>
#include <memory>
#include <optional>

#include "environment/model_render.h"

struct ImDrawList;

namespace lum {

// The model of a view frame over `view` (min x, min y, max x, max y in points), after the
// background and before the track: the mesh, then the splats, each through its GPU paint when
// the GUI has a GPU renderer, the splats as CPU-made quads otherwise. Builds the renderers, the
// subset, the sort, the bake and the sprite as they become needed.
void draw_environment_model(EnvironmentViewState& s, ImDrawList* list, const SceneCamera& camera,
                            std::array<float, 4> view);

// The CPU splat mesh on the sprite texture, in submission (far to near) order.
void paint_splat_mesh(ImDrawList* list, const SplatMesh& mesh, std::uint64_t texture);

// GPU paints over the view's rectangle; false when the GUI has no GPU renderer.
bool place_mesh_paint(ImDrawList* list, std::array<float, 4> view, MeshPaintCallback cb);
bool place_splat_paint(ImDrawList* list, std::array<float, 4> view, SplatPaintCallback cb);

// The one-line message shown instead of a mesh when there is no GPU renderer.
void paint_mesh_needs_gpu(ImDrawList* list, std::array<float, 4> view);

// While recording: asks for a screenshot when a frame is due and for another frame, and draws
// the REC dot and time.
void record_badge_and_request(std::optional<VideoRecorder>& recorder, ImDrawList* list, std::array<float, 4> view);

// Screenshots delivered this frame: cropped to the view and sent to the recorder, or dropped
// without one. Returns the number of frames sent.
int capture_recorded_frame(std::optional<VideoRecorder>& recorder, std::array<float, 4> view, float pixels_per_point);

}  // namespace lum
