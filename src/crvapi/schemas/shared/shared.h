// The pieces that several records share: ID lists, permissions, lock,
// snapshots and quotas.
#pragma once

#include "crvapi/schemas/shared/entities_id.h"
#include "crvapi/schemas/shared/lock.h"
#include "crvapi/schemas/shared/permissions.h"
#include "crvapi/schemas/shared/quotas.h"
#include "crvapi/schemas/shared/snapshot.h"
#include "crvapi/schemas/shared/xml.h"
