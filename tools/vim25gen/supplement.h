// The disk-region lease calls of HostDiskManager, which the Go schema does
// not carry; written by hand in the vim25 conventions.
