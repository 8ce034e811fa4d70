/*
 * Pins window_edge_at to a table of points in a 1440 by 900 window and prints the point that
 * fails.
 */
#include "platform/shell/window_edges.hpp"

#include <gtest/gtest.h>

namespace spokewright::shell {
namespace {

TEST(WindowEdges, SidesCornersAndTheInside) {
  const double w = 1440;
  const double h = 900;
  // Bands are half-open: y 4.9 is north and y 5 is inside, while 895 (900 - 5) is already south. A
  // corner reaches further along its sides: at y 2, x 15 is north-west but x 16 is plain north.
  // Points outside the window give kNone.
  const struct {
    double x;
    double y;
    WindowEdge edge;
  } cases[] = {
      {720, 450, WindowEdge::kNone},       {720, 5, WindowEdge::kNone},         {720, 0, WindowEdge::kNorth},
      {720, 4.9, WindowEdge::kNorth},      {720, 899, WindowEdge::kSouth},      {720, 895, WindowEdge::kSouth},
      {0, 450, WindowEdge::kWest},         {1439, 450, WindowEdge::kEast},      {0, 0, WindowEdge::kNorthWest},
      {15, 2, WindowEdge::kNorthWest},     {2, 15, WindowEdge::kNorthWest},     {16, 2, WindowEdge::kNorth},
      {1439, 0, WindowEdge::kNorthEast},   {1430, 3, WindowEdge::kNorthEast},   {0, 899, WindowEdge::kSouthWest},
      {1439, 899, WindowEdge::kSouthEast}, {1436, 890, WindowEdge::kSouthEast}, {10, 10, WindowEdge::kNone},
      {-1, 450, WindowEdge::kNone},        {1440, 450, WindowEdge::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(window_edge_at(c.x, c.y, w, h), c.edge) << c.x << "," << c.y;
}

}  // namespace
}  // namespace spokewright::shell
