// Property reads of one virtual machine: each read asks the host (nothing
// is cached); the values live in the session's reply memory until its next
// property request.
#pragma once

#include <string>

#include "vsphere/vix_supp.h"

namespace NimbrelRaw {

class VixPropertyAccessor {
public:
    virtual ~VixPropertyAccessor() = default;
    // The property's vim25 value, or null when the object has none.
    virtual xsd__anyType* GetProperty(const std::string& path) = 0;
};

class VMPropertyAccessor : public VixPropertyAccessor {
public:
    VMPropertyAccessor(std::string id, VixSupp* supp) : id_(std::move(id)), supp_(supp) {}
    // Asserts "Supp"; reads the property of {"VirtualMachine", id}.
    xsd__anyType* GetProperty(const std::string& path) override;
    std::string GetId() const { return id_; }
    VixSupp* GetSupp() const { return supp_; }

    // The value when it is of type T (or derived from it); otherwise throws
    // 0x0053007A "Failed to obtain server object '{0}' ({1})." naming the
    // path and the machine.
    template <class T>
    T* GetDynamicPropertyThrow(const std::string& path) {
        if (T* value = dynamic_cast<T*>(GetProperty(path))) return value;
        ThrowNotFound(path);
    }

protected:
    [[noreturn]] void ThrowNotFound(const std::string& path) const;
    const std::string& Id() const { return id_; }

private:
    std::string id_;
    VixSupp* supp_;
};

// The reference {type, value}.
ns1__ManagedObjectReference MakeReference(const std::string& type, const std::string& value);

}  // namespace NimbrelRaw
