// The image filter the library can reach: colour inversion of a drawable graph, one pixel
// shader pass. With the filter self-test's flag raised (GD().filterSelfTestPassed) it runs in
// place; otherwise it goes through an intermediate render target.
#pragma once

int InvertGraphColours(int graph);
void ReleaseImageFilterShaders();
