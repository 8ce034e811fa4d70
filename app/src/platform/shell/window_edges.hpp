#pragma once
// The window has no system frame, so the shell itself lets a press on the edge of the window resize
// it. Which edge a point is on, display-free.
namespace spokewright::shell {

enum class WindowEdge { kNone, kNorthWest, kNorth, kNorthEast, kWest, kEast, kSouthWest, kSouth, kSouthEast };

// Width of the band along each side, and the length of each corner along its sides, in pixels.
inline constexpr double kResizeBorder = 5;
inline constexpr double kResizeCorner = 16;

// The edge of a WIDTH x HEIGHT window that the point X, Y (window coordinates) lies on.
WindowEdge window_edge_at(double x, double y, double width, double height);

}  // namespace spokewright::shell
