// 2D drawing of graphs (the functions are public, in kylib/graph.h). What tests use to see the
// geometry a draw produces without a device.
#pragma once

// A vertex of a 2D draw: screen position (with the -0.5 offset) and texture coordinates.
struct Draw2DCorner {
  float x, y, u, v;
};

// Receives the triangles of every draw instead of the batch while set (tests only): the tile
// index of the piece and count vertices, a triangle list.
struct Draw2DCaptureSink {
  virtual ~Draw2DCaptureSink() = default;
  virtual void Triangles(int tileIndex, const Draw2DCorner* vertices, int count) = 0;
};
void SetDraw2DCapture(Draw2DCaptureSink* sink);
