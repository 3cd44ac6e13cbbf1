#include "engine/zip/zip_family.h"

#include "engine/zip/unzip.h"
#include "engine/zip/zip_writer.h"

namespace orvex {

namespace {

bool IsJarType(TArcType type) {
    return type == atJar || type == atJarExe;
}

} // namespace

std::unique_ptr<TDecompressClass> MakeZipExtractor(TArcType type) {
    if (IsJarType(type)) return std::make_unique<TUnJar>();
    return std::make_unique<TUnZip>();
}

std::unique_ptr<TCompressClass> MakeZipWriter(TArcType type) {
    std::unique_ptr<TZip> zip;
    if (IsJarType(type))
        zip = std::make_unique<TJar>();
    else
        zip = std::make_unique<TZip>();
    zip->CompressMethod = cmDeflate;
    zip->EncryptHeaders = false;
    return zip;
}

} // namespace orvex
