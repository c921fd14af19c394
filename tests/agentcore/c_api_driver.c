/* A C program's use of the agent-core interface. Each check returns 0 when
   every expectation holds, else the line of the first that does not; the
   test harness starts the fake service and calls them. */
#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "agentcore/pdx.h"

#define EXPECT(cond)                  \
    do {                              \
        if (!(cond)) return __LINE__; \
    } while (0)

/* The code of `e` (0 for success); the record is released. */
static int32_t Code(pdx_error_t* e) {
    int32_t code = e ? e->code : 0;
    pdx_error_free(e);
    return code;
}

/* True when `e` has `code` and `message`; the record is released. */
static bool Is(pdx_error_t* e, int32_t code, const char* message) {
    bool same = e && e->code == code && e->message && strcmp(e->message, message) == 0;
    pdx_error_free(e);
    return same;
}

int c_check_connected_client(void) {
    pdx_client_t* client = NULL;
    EXPECT(Code(pdx_client_connect_sso(&client)) == 0);
    EXPECT(client != NULL);

    char small[3] = {'x', 'x', 'x'};
    uint32_t required = 0;
    EXPECT(Code(pdx_client_get_id(client, small, sizeof small, &required)) == 11);
    EXPECT(required == 4);
    char id[16];
    EXPECT(Code(pdx_client_get_id(client, id, sizeof id, &required)) == 0);
    EXPECT(strcmp(id, "abc") == 0);
    EXPECT(Code(pdx_client_get_id(client, NULL, sizeof id, &required)) == 1);

    EXPECT(Is(pdx_client_notify_unit_ready(client, "", 0), 6, "port can't be 0"));
    EXPECT(Is(pdx_client_notify_unit_ready(client, "", 8080), 6, "host can't be empty"));
    EXPECT(Is(pdx_client_notify_unit_ready(client, NULL, 8080), 6, "host can't be empty"));
    EXPECT(Is(pdx_client_notify_unit_ready(client, "h", 8080), 6, "unit name is not set"));
    EXPECT(Code(pdx_set_default_unit_name("installer")) == 0);
    EXPECT(Code(pdx_client_notify_unit_ready(client, "h", 8080)) == 0);

    int32_t notCloud = -1;
    EXPECT(Code(pdx_client_is_cloud_environment(client, &notCloud)) == 0);
    EXPECT(notCloud == 0);
    uint8_t registered = 0;
    EXPECT(Code(pdx_client_is_registered(client, &registered)) == 0);
    EXPECT(registered == 1);
    pdx_registration_params_t params;
    memset(&params, 0, sizeof params);
    EXPECT(Code(pdx_client_register_with_token(client, "t", &params)) == 1);
    EXPECT(Code(pdx_client_free(client)) == 0);
    return 0;
}

struct Seen {
    int count;
    char names[8][32];
    char values[8][32];
};

static void Header(const char* name, const char* value, void* context) {
    struct Seen* seen = (struct Seen*)context;
    if (seen->count < 8) {
        strncpy(seen->names[seen->count], name, 31);
        strncpy(seen->values[seen->count], value, 31);
        seen->names[seen->count][31] = seen->values[seen->count][31] = '\0';
    }
    seen->count++;
}

static void Body(const char* data, size_t size, void* context) {
    memcpy(context, data, size < 15 ? size : 15);
}

int c_check_request_handles(void) {
    pdx_client_t* client = NULL;
    EXPECT(Code(pdx_client_connect_sso(&client)) == 0);
    pdx_http_request_t* request = NULL;
    EXPECT(Code(pdx_http_request_create("GET", "/h", NULL, 0, &request)) == 0);
    EXPECT(Code(pdx_http_request_add_header(request, "X-Asked", "yes")) == 0);
    pdx_http_response_t* response = NULL;
    EXPECT(Code(pdx_client_perform_request(client, request, &response)) == 0);
    int32_t status = 0;
    EXPECT(Code(pdx_http_response_get_status(response, &status)) == 0);
    EXPECT(status == 404);
    char body[16] = {0};
    EXPECT(Code(pdx_http_response_get_body(response, Body, body)) == 0);
    EXPECT(strcmp(body, "gone") == 0);
    struct Seen seen;
    memset(&seen, 0, sizeof seen);
    EXPECT(Code(pdx_http_response_enumerate_headers(response, Header, &seen)) == 0);
    int found = 0;
    for (int i = 0; i < seen.count && i < 8; ++i) {
        EXPECT(strcmp(seen.names[i], "X-Empty") != 0);
        if (strcmp(seen.names[i], "X-A") == 0 && strcmp(seen.values[i], "b") == 0) found = 1;
    }
    EXPECT(found);
    EXPECT(Code(pdx_http_response_free(response)) == 0);
    EXPECT(Code(pdx_http_request_free(request)) == 0);
    EXPECT(Code(pdx_client_free(client)) == 0);
    return 0;
}

int c_check_without_client(const pdx_client_t* empty) {
    char buffer[8] = "keep";
    uint32_t required = 0;
    EXPECT(Code(pdx_client_get_id(empty, buffer, sizeof buffer, &required)) == 6);
    EXPECT(strcmp(buffer, "keep") == 0);
    EXPECT(Code(pdx_client_get_id(NULL, buffer, sizeof buffer, &required)) == 1);
    EXPECT(Code(pdx_client_abort_all(empty)) == 6);
    return 0;
}

/* With `expectFiles` 0 no proxy file exists; with 1 only pendix.yaml. */
int c_check_proxy_files(int expectFiles) {
    pdx_http_proxy_t* proxy = NULL;
    pdx_error_t* e = pdx_client_get_http_proxy_settings(NULL, &proxy);
    if (!expectFiles) {
        EXPECT(e && e->code == 17);
        pdx_error_free(e);
        return 0;
    }
    EXPECT(e == NULL);
    EXPECT(strcmp(proxy->http, "http://p:1") == 0);
    EXPECT(strcmp(proxy->https, "http://s:2") == 0);
    EXPECT(strcmp(proxy->no_proxy, "a,b") == 0);
    pdx_free(proxy);

    pdx_http_proxy_t written = {"http://w:3", NULL, "x.example,y.example"};
    EXPECT(Code(pdx_client_set_http_proxy_settings(NULL, &written)) == 0);
    EXPECT(Code(pdx_client_get_http_proxy_settings(NULL, &proxy)) == 0);
    EXPECT(strcmp(proxy->http, "http://w:3") == 0);
    EXPECT(strcmp(proxy->https, "") == 0);
    EXPECT(strcmp(proxy->no_proxy, "x.example,y.example") == 0);
    pdx_free(proxy);
    return 0;
}
