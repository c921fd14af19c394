// The bodies of the fuzz targets of the vSphere client's replies: the
// property reader, and every answer of the calls the client makes, read by
// the generated serializers; the unit tests replay the seed corpora
// through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>

#include "vsphere/reply_reader.h"
#include "vsphere/vim25.h"
#include "vsphere/vix_faults.h"
#include "vsphere/vix_supp.h"

// The binding's namespace table (vsphere's vim25.nsmap).
extern SOAP_NMAC struct Namespace namespaces[];

namespace fuzz {

// Any bytes read to an answer or a refusal, never more objects than the
// bytes could hold, and a fault answer is never a success.
inline void VsphereReply(const std::uint8_t* data, std::size_t size) {
    NimbrelRaw::ReplyReadResult r =
        NimbrelRaw::ReadPropertiesReply(reinterpret_cast<const char*>(data), size);
    if (r.ok && r.faultNumber != 0) std::abort();
    if (r.objects > size || r.properties > size) std::abort();
}

namespace vsphere_replies {

// What reading one reply gave: the gSOAP status, the fault class of a
// fault answer, and the answer written again (empty when it failed).
struct Read {
    int status = SOAP_OK;
    std::uint32_t faultNumber = 0;
    std::string written;
};

// A reply as the client receives it (envelope, bounds of the session's
// bindings), or, with `bare`, the answer element alone as a written one
// reads back; the answer written again as XML.
template <class Response, int (*Receive)(soap*, Response&), int (*ReadBare)(soap*, Response*),
          int (*Write)(soap*, const Response*)>
Read ReadReply(const std::string& bytes, bool bare) {
    Read out;
    soap* s = soap_new1(SOAP_C_UTFSTRING);
    if (!s) return out;
    soap_set_namespaces(s, namespaces);
    NimbrelRaw::ConfigureReplyBounds(s);
    std::istringstream in(bytes);
    s->is = &in;
    Response response;
    out.status = bare ? ReadBare(s, &response) : Receive(s, response);
    if (out.status == SOAP_OK) {
        std::ostringstream xml;
        s->os = &xml;
        if (Write(s, &response) == SOAP_OK) out.written = xml.str();
        s->os = nullptr;
    } else if (!bare) {
        out.faultNumber = NimbrelRaw::GetSoapFaultTypeId(s);
    }
    soap_destroy(s);
    soap_end(s);
    soap_free(s);
    return out;
}

using Reader = Read (*)(const std::string&, bool);

#define WI_FUZZ_REPLY(M)                                                                 \
    &ReadReply<_ns1__##M##Response, soap_recv___ns1__##M, soap_read__ns1__##M##Response, \
               soap_write__ns1__##M##Response>

// Every answer the client reads, in the order of their names.
inline const Reader kReaders[] = {
    WI_FUZZ_REPLY(AcquireLease),
    WI_FUZZ_REPLY(AddStandaloneHost_USCORETask),
    WI_FUZZ_REPLY(ApplyStorageDrsRecommendation_USCORETask),
    WI_FUZZ_REPLY(ContinueRetrievePropertiesEx),
    WI_FUZZ_REPLY(CopyVirtualDisk_USCORETask),
    WI_FUZZ_REPLY(CreateChildVM_USCORETask),
    WI_FUZZ_REPLY(CreateFolder),
    WI_FUZZ_REPLY(CreateImportSpec),
    WI_FUZZ_REPLY(CreateNasDatastore),
    WI_FUZZ_REPLY(CreateResourcePool),
    WI_FUZZ_REPLY(CreateScreenshot_USCORETask),
    WI_FUZZ_REPLY(CreateSnapshot_USCORETask),
    WI_FUZZ_REPLY(CreateStoragePod),
    WI_FUZZ_REPLY(CreateTemporaryFileInGuest),
    WI_FUZZ_REPLY(CreateVApp),
    WI_FUZZ_REPLY(CreateVM_USCORETask),
    WI_FUZZ_REPLY(DeleteDatastoreFile_USCORETask),
    WI_FUZZ_REPLY(DeleteDirectoryInGuest),
    WI_FUZZ_REPLY(DeleteFileInGuest),
    WI_FUZZ_REPLY(Destroy_USCORETask),
    WI_FUZZ_REPLY(HttpNfcLeaseAbort),
    WI_FUZZ_REPLY(HttpNfcLeaseComplete),
    WI_FUZZ_REPLY(HttpNfcLeaseProgress),
    WI_FUZZ_REPLY(ImportVApp),
    WI_FUZZ_REPLY(InitiateFileTransferFromGuest),
    WI_FUZZ_REPLY(InitiateFileTransferToGuest),
    WI_FUZZ_REPLY(LeaseMapDiskRegion),
    WI_FUZZ_REPLY(ListFilesInGuest),
    WI_FUZZ_REPLY(ListProcessesInGuest),
    WI_FUZZ_REPLY(Login),
    WI_FUZZ_REPLY(Logout),
    WI_FUZZ_REPLY(MakeDirectory),
    WI_FUZZ_REPLY(MakeDirectoryInGuest),
    WI_FUZZ_REPLY(MoveFileInGuest),
    WI_FUZZ_REPLY(MoveIntoFolder_USCORETask),
    WI_FUZZ_REPLY(MoveIntoResourcePool),
    WI_FUZZ_REPLY(PowerOffVApp_USCORETask),
    WI_FUZZ_REPLY(PowerOffVM_USCORETask),
    WI_FUZZ_REPLY(PowerOnVApp_USCORETask),
    WI_FUZZ_REPLY(PowerOnVM_USCORETask),
    WI_FUZZ_REPLY(PutUsbScanCodes),
    WI_FUZZ_REPLY(QueryChangedDiskAreas),
    WI_FUZZ_REPLY(QueryConfigOption),
    WI_FUZZ_REPLY(QueryConfigOptionDescriptor),
    WI_FUZZ_REPLY(QueryVirtualDiskGeometry),
    WI_FUZZ_REPLY(ReadEnvironmentVariableInGuest),
    WI_FUZZ_REPLY(RecommendDatastores),
    WI_FUZZ_REPLY(ReconfigVM_USCORETask),
    WI_FUZZ_REPLY(RefreshStorageInfo),
    WI_FUZZ_REPLY(RegisterChildVM_USCORETask),
    WI_FUZZ_REPLY(ReleaseLease),
    WI_FUZZ_REPLY(Reload),
    WI_FUZZ_REPLY(RemoveSnapshot_USCORETask),
    WI_FUZZ_REPLY(RenewLease),
    WI_FUZZ_REPLY(RetrievePropertiesEx),
    WI_FUZZ_REPLY(RetrieveServiceContent),
    WI_FUZZ_REPLY(RevertToCurrentSnapshot_USCORETask),
    WI_FUZZ_REPLY(RevertToSnapshot_USCORETask),
    WI_FUZZ_REPLY(SearchDatastore_USCORETask),
    WI_FUZZ_REPLY(ShutdownGuest),
    WI_FUZZ_REPLY(StartProgramInGuest),
    WI_FUZZ_REPLY(TerminateProcessInGuest),
    WI_FUZZ_REPLY(TerminateSession),
    WI_FUZZ_REPLY(UpdateVAppConfig),
    WI_FUZZ_REPLY(UpgradeVM_USCORETask),
    WI_FUZZ_REPLY(ValidateCredentialsInGuest),
};

#undef WI_FUZZ_REPLY

}  // namespace vsphere_replies

// Input: a selector byte (which of the client's replies), then the bytes of
// the reply. Any bytes read to an answer or a refusal; a fault answer is
// never an answer; an answer written again reads back, and once written it
// reads and writes the same.
inline void VsphereReplies(const std::uint8_t* data, std::size_t size) {
    using namespace vsphere_replies;
    if (size == 0) return;
    const Reader read = kReaders[data[0] % std::size(kReaders)];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Read first = read(bytes, false);
    if (first.status != SOAP_OK) return;
    if (first.faultNumber != 0) std::abort();
    if (first.written.empty()) std::abort();
    // The first writing fills what the reply left out (a required element
    // with its defaults); from then on the answer reads and writes the same.
    const Read second = read(first.written, true);
    if (second.status != SOAP_OK) std::abort();
    const Read third = read(second.written, true);
    if (third.status != SOAP_OK || third.written != second.written) std::abort();
}

}  // namespace fuzz
