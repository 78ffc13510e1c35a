import { describe, expect, it } from 'vitest';
import { announcedProgress, progressSuffix, shapeErrorText } from './text';

describe('shapeErrorText', () => {
  it.each([
    [159, 159],
    [160, 160],
    [161, 158],
    [200, 158],
  ])('a text of %i code units becomes %i long', (length, shaped) => {
    const text = 'x'.repeat(length);
    const result = shapeErrorText(text);
    expect(result.length).toBe(shaped);
    if (length > 160) expect(result).toBe(`${'x'.repeat(157)}…`);
  });

  it('counts UTF-16 code units, so emoji take two', () => {
    const eighty = '😀'.repeat(80); // 160 code units
    expect(shapeErrorText(eighty)).toBe(eighty);
    expect(shapeErrorText(`${eighty}a`)).toHaveLength(158 - 1);
  });

  it('never leaves half of a surrogate pair behind', () => {
    const text = `${'x'.repeat(156)}😀${'y'.repeat(10)}`;
    const result = shapeErrorText(text);
    expect(result).toBe(`${'x'.repeat(156)}…`);
    expect(result.isWellFormed()).toBe(true);
  });

  it('uses the message of an error object and the text form of anything else', () => {
    expect(shapeErrorText(new Error('network down'))).toBe('network down');
    expect(shapeErrorText('signature mismatch')).toBe('signature mismatch');
    expect(shapeErrorText(42)).toBe('42');
    expect(shapeErrorText(null)).toBe('null');
  });
});

describe('progressSuffix', () => {
  it.each([
    [0, 100, ' 0%'],
    [1, 200, ' 1%'], // 0.5 rounds up
    [5, 1000, ' 1%'],
    [4, 1000, ' 0%'],
    [42, 100, ' 42%'],
    [999, 1000, ' 100%'],
    [150, 100, ' 100%'],
    [7, 0, ''],
    [7, null, ''],
    [7, undefined, ''],
  ])('%i of %s gives %j', (downloaded, total, suffix) => {
    expect(progressSuffix(downloaded, total)).toBe(suffix);
  });
});

describe('announcedProgress', () => {
  it.each([
    [0, 1000, ''],
    [249, 1000, ''],
    [250, 1000, '25%'],
    [749, 1000, '50%'],
    [995, 1000, '75%'], // shown as 100%, but not all of it has arrived
    [1000, 1000, '100%'],
    [1500, 1000, '100%'],
    [7, 0, ''],
    [7, null, ''],
    [7, undefined, ''],
  ])('%i of %s is heard as %j', (downloaded, total, heard) => {
    expect(announcedProgress(downloaded, total)).toBe(heard);
  });
});
