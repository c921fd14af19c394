/* The error records of the agent-core client library's C interface: a call
   returns null for success or a record that the caller releases with
   pdx_error_free. */
#ifndef AGENTCORE_PDX_ERROR_H
#define AGENTCORE_PDX_ERROR_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pdx_error_detail_t {
    const char* key;
    const char* value;
} pdx_error_detail_t;

/* Key and value pairs ordered by key; opaque to callers. */
typedef struct pdx_error_details_t pdx_error_details_t;

typedef struct pdx_error_t {
    int32_t code;
    int32_t http_status;
    char* message;
    char* domain;
    char* reason;
    char* debug_message;
    pdx_error_details_t* details;
} pdx_error_t;

/* Releases a record with its strings and details; false for null. */
bool pdx_error_free(pdx_error_t* error);
const pdx_error_details_t* pdx_error_get_details(const pdx_error_t* error);
uint32_t pdx_error_details_count(const pdx_error_details_t* details);
/* Null for null details or an index not below the count. */
const pdx_error_detail_t* pdx_error_details_get(const pdx_error_details_t* details, uint32_t index);
/* Null when the key is absent or an argument is null. */
const char* pdx_error_details_find(const pdx_error_details_t* details, const char* key);

#ifdef __cplusplus
}
#endif

#endif
