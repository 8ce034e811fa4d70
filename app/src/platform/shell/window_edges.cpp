/*
 * Sorts a point of the window into a corner, a side or neither. Corners are tested before sides,
 * because a point in a corner also lies in the band of a side.
 */
#include "platform/shell/window_edges.hpp"

namespace spokewright::shell {

WindowEdge window_edge_at(double x, double y, double width, double height) {
  if (x < 0 || y < 0 || x >= width || y >= height) return WindowEdge::kNone;
  const bool west = x < kResizeBorder;
  const bool east = x >= width - kResizeBorder;
  const bool north = y < kResizeBorder;
  const bool south = y >= height - kResizeBorder;
  if (!west && !east && !north && !south) return WindowEdge::kNone;
  // Near a corner along either side, the press takes the corner.
  const bool near_west = x < kResizeCorner;
  const bool near_east = x >= width - kResizeCorner;
  const bool near_north = y < kResizeCorner;
  const bool near_south = y >= height - kResizeCorner;
  // A corner needs the band on one side and the corner length along it. In an 800 x 600 window,
  // (10, 2) is north-west and (20, 2) is north, while (10, 10) is in no band and has already
  // returned kNone.
  if ((north && near_west) || (west && near_north)) return WindowEdge::kNorthWest;
  if ((north && near_east) || (east && near_north)) return WindowEdge::kNorthEast;
  if ((south && near_west) || (west && near_south)) return WindowEdge::kSouthWest;
  if ((south && near_east) || (east && near_south)) return WindowEdge::kSouthEast;
  if (north) return WindowEdge::kNorth;
  if (south) return WindowEdge::kSouth;
  return west ? WindowEdge::kWest : WindowEdge::kEast;
}

}  // namespace spokewright::shell
