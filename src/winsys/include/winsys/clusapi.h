// The failover cluster API: opening and closing a cluster. The machine's
// cluster is the profile's `cluster:` section (see clusapi/clusapi.cpp).
#pragma once

#include "winsys/base.h"

struct _HCLUSTER;
typedef struct _HCLUSTER* HCLUSTER;

#ifdef __cplusplus
extern "C" {
#endif

// NULL (or empty) opens the cluster this machine is a node of; a name
// opens that cluster. NULL on failure, with the last error set.
HCLUSTER WINAPI OpenCluster(LPCWSTR lpszClusterName);
BOOL WINAPI CloseCluster(HCLUSTER hCluster);

#ifdef __cplusplus
}
#endif
