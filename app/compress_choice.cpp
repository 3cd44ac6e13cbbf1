#include "app/compress_choice.h"

#include "engine/core/arc_vocabulary.h"

namespace orvex::app {

bool ZipFamily(TArcType t) {
    return MethodFamily(t) == TMethodFamily::kZip;
}

std::unique_ptr<TZip> DefineCompressComponent(TArcType t, const QString& tempDir) {
    if (!ZipFamily(t)) return nullptr;
    std::unique_ptr<TZip> zip;
    if (t == atJar || t == atJarExe)
        zip = std::make_unique<TJar>();
    else
        zip = std::make_unique<TZip>();
    zip->CompressMethod = cmDeflate;
    zip->EncryptHeaders = false;
    if (!tempDir.isEmpty()) zip->TempDir = tempDir.toStdString();
    return zip;
}

} // namespace orvex::app
