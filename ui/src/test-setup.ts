import { cleanup, configure } from '@testing-library/preact';
import { afterEach } from 'vitest';

// a busy build machine can be slow to settle; give async queries room
configure({ asyncUtilTimeout: 5000 });

afterEach(() => cleanup());
