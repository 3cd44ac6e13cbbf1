#include "engine/reader/tessel_steps.h"

namespace orvex {

std::unique_ptr<TTesselStep> MakeTesselStep(TArcType type) {
    switch (type) {
    case atZip:
    case atZipExe:
    case atZipDS:
    case atZipMV:
    case atJar:
    case atJarExe:
        return MakeZipTesselStep();
    case atUUE:
    case atB64:
        return MakeEncodedTesselStep();
    default:
        // Formats whose header walk has not joined the reader yet list nothing.
        return nullptr;
    }
}

} // namespace orvex
