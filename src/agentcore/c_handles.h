// What stands behind the opaque handles of the C interface.
#pragma once

#include <memory>

#include "agentcore/client.h"
#include "agentcore/token_verifier.h"

struct pdx_client_t {
    std::unique_ptr<Pdx::Client> client;  // null in a cell that holds no client
};
struct pdx_http_request_t {
    Pdx::Request request;
};
struct pdx_http_response_t {
    Pdx::Response response;
};
struct pdx_rsa_key_pair_t {
    Pdx::KeyPair pair;
};
