// The shared-profile provider.
