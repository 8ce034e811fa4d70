#pragma once
// The request and result records of the command interface, one header per area under lib/records/.
// Each record lists its fields once, in declaration order, with their camelCase keys; that list
// drives both reading and writing (lib/json_codec.hpp). Result records always carry every key, null
// for an absent value.
#include "lib/records/assets.hpp"
#include "lib/records/bulk.hpp"
#include "lib/records/common.hpp"
#include "lib/records/editor.hpp"
#include "lib/records/library.hpp"
#include "lib/records/saving.hpp"
