// The failover cluster API (clusapi.dll) of the stand-in: whether the
// machine is a node of a cluster, by the profile's flag
//   cluster:
//     node: true        (default false)
#pragma once

#include "winsys/base.h"

typedef struct _HCLUSTER* HCLUSTER;

// The cluster of the named node (null, "localhost", "." or the computer
// name: this machine). Null with RPC_S_SERVER_UNAVAILABLE when the machine
// is no cluster node or the name is another computer's.
HCLUSTER WINAPI OpenCluster(LPCWSTR lpszClusterName);
// FALSE with ERROR_INVALID_HANDLE for null.
BOOL WINAPI CloseCluster(HCLUSTER hCluster);
