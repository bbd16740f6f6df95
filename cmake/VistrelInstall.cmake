# Install rules: filled in by their own change.
