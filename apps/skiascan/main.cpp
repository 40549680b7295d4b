// skiascan: simulated X-ray radiographs of STL meshes, computed with OpenGL.

#include "RunLoop.h"

int main(int argc, char** argv)
{
    skiascan::installInterruptCleanup();
    return skiascan::runSkiascan(argc, argv);
}
