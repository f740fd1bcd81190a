import { configure } from '@testing-library/react';

// A busy machine can take seconds to render a screen over the real dispatcher; the default second fails such runs.
configure({ asyncUtilTimeout: 10_000 });
