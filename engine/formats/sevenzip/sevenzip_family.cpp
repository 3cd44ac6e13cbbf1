#include "engine/formats/sevenzip/sevenzip_family.h"

#include "engine/formats/sevenzip/unsevenzip.h"

namespace orvex {

std::unique_ptr<TDecompressClass> MakeSevenZipExtractor(TArcType) {
    return std::make_unique<TUnSevenZip>();
}

} // namespace orvex
