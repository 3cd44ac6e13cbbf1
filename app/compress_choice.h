// Which writer changes an archive of a given type. Only the ZIP family has a writer today;
// every other type is refused rather than handed to the ZIP writer, which would replace the
// archive with a ZIP file under the old name.
#pragma once

#include <memory>

#include <QString>

#include "engine/core/tslConsts.h"
#include "engine/zip/zip_writer.h"

namespace orvex::app {

// Shown when a command would change an archive whose type has no writer.
inline const QString kTypeCannotChangeText = QStringLiteral("This archive type cannot be changed.");

// The types the ZIP writer changes: plain, self-extracting, spanned and split ZIP, and JAR.
bool ZipFamily(TArcType t);

// A fresh writer for archives of type t: TJar for the JAR types, TZip for the other ZIP
// types, null for every type outside the ZIP family (the command then shows
// kTypeCannotChangeText and changes nothing). The writer starts with the window's defaults:
// deflate, header encryption off, the default extension of its type, and tempDir (when not
// empty) as the folder of its temporary files.
std::unique_ptr<TZip> DefineCompressComponent(TArcType t, const QString& tempDir = {});

} // namespace orvex::app
