import { describe, expect, it } from 'vitest';
import { formatDuration } from '../src/views/format';

describe('formatDuration', () => {
  it.each([
    [0, '0:00'],
    [9, '0:09'],
    [61, '1:01'],
    [3599, '59:59'],
    [3600, '1:00'],
    [3725, '1:02'], // hours and minutes from one hour on
    [36000 + 59 * 60 + 59, '10:59'],
  ])('%i s reads %s', (secs, text) => {
    expect(formatDuration(secs)).toBe(text);
  });
});
