// The disk-region lease calls of HostDiskManager, which the Go schema does
// not carry; written by hand in the vim25 conventions: the request element
// is the operation's name with "_this" and the arguments, the response
// element holds "returnval".

class ns1__HostDiskManagerLeaseInfo : public ns1__DynamicData {
public:
    ns1__ManagedObjectReference* lease 1;
    int* leaseTimeout 0;
};

class ns1__HostDiskBlockInfoExtent : public ns1__DynamicData {
public:
    LONG64 logicalStart 1;
    LONG64 physicalStart 1;
    LONG64 length 1;
    bool* lazyZero 0;
};

class ns1__HostDiskBlockInfoMapping : public ns1__DynamicData {
public:
    std::string element 1;
    std::vector<ns1__HostDiskBlockInfoExtent*> extent 0;
};

class ns1__HostDiskBlockInfo : public ns1__DynamicData {
public:
    LONG64 size 1;
    LONG64 granularity 1;
    LONG64 minBlockSize 1;
    LONG64 mapStart 1;
    LONG64 mapLength 1;
    std::vector<ns1__HostDiskBlockInfoMapping*> map 0;
};

class ns1__AcquireLeaseRequestType : public xsd__anyType {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    ns1__ManagedObjectReference* snapshot 1;
    std::string diskPath 1;
};

class _ns1__AcquireLeaseResponse {
public:
    ns1__HostDiskManagerLeaseInfo* returnval 0;
};

class ns1__LeaseMapDiskRegionRequestType : public xsd__anyType {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    LONG64 mapStart 1;
    LONG64 mapLength 1;
};

class _ns1__LeaseMapDiskRegionResponse {
public:
    ns1__HostDiskBlockInfo* returnval 0;
};

class ns1__RenewLeaseRequestType : public xsd__anyType {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__RenewLeaseResponse {
public:
};

class ns1__ReleaseLeaseRequestType : public xsd__anyType {
public:
    ns1__ManagedObjectReference* _USCOREthis 1;
};

class _ns1__ReleaseLeaseResponse {
public:
};

//-- operations
//gsoap ns1 service method-style: AcquireLease document
//gsoap ns1 service method-encoding: AcquireLease literal
//gsoap ns1 service method-action: AcquireLease "urn:vim25/6.5"
int __ns1__AcquireLease(ns1__AcquireLeaseRequestType* ns1__AcquireLease, _ns1__AcquireLeaseResponse& ns1__AcquireLeaseResponse);
//gsoap ns1 service method-style: LeaseMapDiskRegion document
//gsoap ns1 service method-encoding: LeaseMapDiskRegion literal
//gsoap ns1 service method-action: LeaseMapDiskRegion "urn:vim25/6.5"
int __ns1__LeaseMapDiskRegion(ns1__LeaseMapDiskRegionRequestType* ns1__LeaseMapDiskRegion, _ns1__LeaseMapDiskRegionResponse& ns1__LeaseMapDiskRegionResponse);
//gsoap ns1 service method-style: RenewLease document
//gsoap ns1 service method-encoding: RenewLease literal
//gsoap ns1 service method-action: RenewLease "urn:vim25/6.5"
int __ns1__RenewLease(ns1__RenewLeaseRequestType* ns1__RenewLease, _ns1__RenewLeaseResponse& ns1__RenewLeaseResponse);
//gsoap ns1 service method-style: ReleaseLease document
//gsoap ns1 service method-encoding: ReleaseLease literal
//gsoap ns1 service method-action: ReleaseLease "urn:vim25/6.5"
int __ns1__ReleaseLease(ns1__ReleaseLeaseRequestType* ns1__ReleaseLease, _ns1__ReleaseLeaseResponse& ns1__ReleaseLeaseResponse);
