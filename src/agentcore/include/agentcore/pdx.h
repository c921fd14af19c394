/* The flat C interface of the agent-core client library: functions over an
   opaque client handle, request and response handles and caller buffers.
   Each returns null for success or an error record (agentcore/pdx_error.h). */
#ifndef AGENTCORE_PDX_H
#define AGENTCORE_PDX_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "agentcore/pdx_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pdx_client_t pdx_client_t;
typedef struct pdx_http_request_t pdx_http_request_t;
typedef struct pdx_http_response_t pdx_http_response_t;
typedef struct pdx_rsa_key_pair_t pdx_rsa_key_pair_t;

typedef struct pdx_registration_params_t {
    const char* server;
    int32_t on_premises; /* 0: a cloud registration */
    const char* public_key;
    const char* tenant_id;
    const char* cluster_id;
    const char* deployment_tag;
    const char* oauth_client_secret;
    bool clean;
    const char* origin;
} pdx_registration_params_t;

typedef struct pdx_environment_t {
    char* working_directory;
    char* library_directory;
    char* log_directory;
    char* temp_directory;
    char* config_directory;
} pdx_environment_t;

/* One block: released with one pdx_free. */
typedef struct pdx_http_proxy_t {
    const char* http;
    const char* https;
    const char* no_proxy;
} pdx_http_proxy_t;

typedef bool (*pdx_retry_callback_t)(const pdx_error_t* error, uint32_t elapsed_ms, void* context);
typedef bool (*pdx_scope_check_callback_t)(const char* tid, const char* rn, const char* rp,
                                           const char* role, void* context);
typedef void (*pdx_body_callback_t)(const char* data, size_t size, void* context);
typedef void (*pdx_header_callback_t)(const char* name, const char* value, void* context);
typedef void (*pdx_progress_callback_t)(uint32_t download_total, uint32_t downloaded,
                                        uint32_t upload_total, uint32_t uploaded, bool* abort,
                                        void* context);

pdx_error_t* pdx_client_connect_sso(pdx_client_t** out);
pdx_error_t* pdx_client_connect_with_key_pair(const pdx_rsa_key_pair_t* key_pair,
                                              pdx_client_t** out);
pdx_error_t* pdx_client_free(pdx_client_t* client);
pdx_error_t* pdx_client_abort_all(const pdx_client_t* client);
pdx_error_t* pdx_client_set_retry_policy(const pdx_client_t* client, uint32_t budget_ms,
                                         pdx_retry_callback_t callback, void* context);
pdx_error_t* pdx_client_set_retry_callback(uint32_t budget_ms, pdx_retry_callback_t callback,
                                           void* context);
pdx_error_t* pdx_set_home_path(const char* path);
pdx_error_t* pdx_set_default_unit_name(const char* unit_name);
pdx_error_t* pdx_set_default_timeout(uint32_t timeout_ms);
pdx_error_t* pdx_client_get_home_path(char* buffer, uint32_t size, uint32_t* required);
void pdx_free(void* block);
pdx_error_t* pdx_rsa_key_pair_free(pdx_rsa_key_pair_t* key_pair);

pdx_error_t* pdx_client_get_access_token(const pdx_client_t* client, const char* scope,
                                         char* buffer, uint32_t size, uint32_t* required);
pdx_error_t* pdx_client_get_access_global_token(const pdx_client_t* client, const char* scope,
                                                char* buffer, uint32_t size, uint32_t* required);
pdx_error_t* pdx_client_authenticate_agent_unit(const pdx_client_t* client, char* buffer,
                                                uint32_t size, uint32_t* required);
pdx_error_t* pdx_client_authenticate_agent_unit_secret(const pdx_client_t* client, char* buffer,
                                                       uint32_t size, uint32_t* required);
pdx_error_t* pdx_client_verify_auth_token(const pdx_client_t* client, const char* token,
                                          size_t token_length, pdx_scope_check_callback_t callback,
                                          void* context);
pdx_error_t* pdx_client_notify_unit_ready(const pdx_client_t* client, const char* host,
                                          uint16_t port);
pdx_error_t* pdx_client_get_address(const pdx_client_t* client, char* buffer, uint32_t size,
                                    uint32_t* required);
pdx_error_t* pdx_client_get_id(const pdx_client_t* client, char* buffer, uint32_t size,
                               uint32_t* required);
pdx_error_t* pdx_client_register_with_credentials(const pdx_client_t* client, const char* login,
                                                  const char* password,
                                                  const pdx_registration_params_t* params);
pdx_error_t* pdx_client_register_with_token(const pdx_client_t* client, const char* token,
                                            const pdx_registration_params_t* params);
pdx_error_t* pdx_client_register(const pdx_client_t* client, const char* refresh_token,
                                 const char* client_id, const char* user_id, const char* server_url,
                                 const pdx_registration_params_t* params);
pdx_error_t* pdx_client_refresh_registration(const pdx_client_t* client);
pdx_error_t* pdx_client_is_registered(const pdx_client_t* client, uint8_t* registered);
pdx_error_t* pdx_client_is_cloud_environment(const pdx_client_t* client, int32_t* flag);
pdx_error_t* pdx_client_get_server_address(const pdx_client_t* client, char* buffer, uint32_t size,
                                           uint32_t* required);
pdx_error_t* pdx_client_get_tenant_id(const pdx_client_t* client, char* buffer, uint32_t size,
                                      uint32_t* required);
pdx_error_t* pdx_client_get_tenant_uuid(const pdx_client_t* client, char* buffer, uint32_t size,
                                        uint32_t* required);
pdx_error_t* pdx_client_get_zmq_communication(const pdx_client_t* client, char* buffer,
                                              uint32_t size, uint32_t* required);
pdx_error_t* pdx_client_get_zmq_public_key(const pdx_client_t* client, char* buffer, uint32_t size,
                                           uint32_t* required);
pdx_error_t* pdx_client_unregister_with_credentials(const pdx_client_t* client, const char* login,
                                                    const char* password, bool force);
pdx_error_t* pdx_client_unregister_with_token(const pdx_client_t* client, const char* token,
                                              bool force);
pdx_error_t* pdx_client_unregister(const pdx_client_t* client, bool force);
pdx_error_t* pdx_client_perform_request(const pdx_client_t* client,
                                        const pdx_http_request_t* request,
                                        pdx_http_response_t** out);
pdx_error_t* pdx_client_get_http_proxy_settings(const pdx_client_t* client, pdx_http_proxy_t** out);
pdx_error_t* pdx_client_set_http_proxy_settings(const pdx_client_t* client,
                                                const pdx_http_proxy_t* settings);

pdx_error_t* pdx_http_request_create(const char* method, const char* path, const char* body,
                                     size_t body_length, pdx_http_request_t** out);
pdx_error_t* pdx_http_request_free(pdx_http_request_t* request);
pdx_error_t* pdx_http_request_add_header(pdx_http_request_t* request, const char* name,
                                         const char* value);
pdx_error_t* pdx_http_request_set_progress_callback(pdx_http_request_t* request,
                                                    pdx_progress_callback_t callback,
                                                    void* context);
pdx_error_t* pdx_http_request_set_retry_policy(pdx_http_request_t* request, uint32_t budget_ms,
                                               pdx_retry_callback_t callback, void* context);
pdx_error_t* pdx_http_request_set_timeout(pdx_http_request_t* request, uint32_t timeout_ms);
pdx_error_t* pdx_http_response_get_status(const pdx_http_response_t* response, int32_t* status);
pdx_error_t* pdx_http_response_get_body(const pdx_http_response_t* response,
                                        pdx_body_callback_t callback, void* context);
pdx_error_t* pdx_http_response_enumerate_headers(const pdx_http_response_t* response,
                                                 pdx_header_callback_t callback, void* context);
pdx_error_t* pdx_http_response_free(pdx_http_response_t* response);

#ifdef __cplusplus
}
#endif

#endif
