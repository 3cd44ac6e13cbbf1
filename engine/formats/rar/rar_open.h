// Opening a RAR archive for a component: the header walk with the component's volume and
// password events.
#pragma once

#include <memory>
#include <string>

#include "engine/core/zip_common.h"
#include "engine/formats/rar/rar_archive.h"

namespace orvex::rar {

// The hooks of a walk for component c over the set whose first volume is archivePath (empty
// for an archive held in a stream: no further volume can be found). Further volumes are asked
// for through OnNextVolume; enciphered headers take Password, then Passwords, then answers of
// OnGetPassword (at most PasswordAttempts).
TRarWalkHooks ComponentHooks(TZipCommon& c, const std::string& archivePath, const bool* cancel);

} // namespace orvex::rar
