// built-in configuration
