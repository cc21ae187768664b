// Placeholder translation unit: a layer without sources yet, and the shared library, which is
// made of the layers' objects alone.
