// Everything about a label's model files, for code that uses several parts:
// their formats, the listing of a model folder, the warnings about missing
// models, trainMend's commit of new ones and the locks of a prefix.
#pragma once

#include "boost/modelCommit.h"
#include "boost/modelDiagnostics.h"
#include "boost/modelFileFormats.h"
#include "boost/modelFolderListing.h"
#include "boost/modelLock.h"
