// A page's settings text: reading with defaults and merging one field at a time.
import { describe, expect, it } from 'vitest';
import {
  formTargetCanvasId,
  mergePageSettings,
  readPageSettings,
  type PageSettingsPatch,
} from '../../src/lib/tree/pageSettings';

describe('mergePageSettings', () => {
  const cases: [string, string | null, PageSettingsPatch, string | null][] = [
    [
      'switching the last field off clears the settings',
      '{"hideCanvasFrames":true}',
      { hideCanvasFrames: false },
      null,
    ],
    [
      'an old form target becomes a destination',
      '{"formTargetId":"c1","x":1}',
      {},
      '{"x":1,"formDestination":{"kind":"canvas","id":"c1"}}',
    ],
    ['null with nothing set stays null', null, { hideCanvasFrames: false }, null],
    ['text that is not an object counts as empty', '[1,2]', { formFillMode: true }, '{"formFillMode":true}'],
    ['broken text counts as empty', '{"hideCanvasFrames":tr', { hideCanvasFrames: true }, '{"hideCanvasFrames":true}'],
    [
      'unknown keys first, known ones in their fixed order',
      '{"dateDisplayFormat":"iso","zeta":[1],"hideCanvasFrames":true,"alpha":null}',
      { formTabOrder: ['b', 'a'] },
      '{"zeta":[1],"alpha":null,"hideCanvasFrames":true,"formTabOrder":["b","a"],"dateDisplayFormat":"iso"}',
    ],
    [
      'a valid destination wins over the old target',
      '{"formTargetId":"c1","formDestination":{"kind":"file","format":"csv"}}',
      {},
      '{"formDestination":{"kind":"file","format":"csv"}}',
    ],
    [
      'an invalid destination falls back to the old target',
      '{"formTargetId":"c2","formDestination":{"kind":"file","format":"xml"}}',
      {},
      '{"formDestination":{"kind":"canvas","id":"c2"}}',
    ],
    ['an empty tab order is left out', '{"formTabOrder":["a"]}', { formTabOrder: [] }, null],
    [
      'values outside their word sets are dropped',
      '{"formLabelDisplay":"left","dateDisplayFormat":"ymd","hideCanvasFrames":1}',
      {},
      null,
    ],
    [
      'the patch can clear a destination',
      '{"formDestination":{"kind":"external","format":"json","path":"/x"}}',
      { formDestination: null },
      null,
    ],
  ];
  it.each(cases)('%s', (_, text, patch, merged) => expect(mergePageSettings(text, patch)).toBe(merged));
});

describe('readPageSettings', () => {
  it('reads the defaults of missing or malformed fields', () => {
    expect(readPageSettings('{"formTabOrder":["a",2],"formFillMode":"yes"}')).toEqual({
      hideCanvasFrames: false,
      formTabOrder: [],
      formFillMode: false,
      formDestination: null,
      formLabelDisplay: null,
      hideSubmittedColumn: false,
      dateDisplayFormat: null,
      unknown: [],
    });
  });

  const destinations: [string, string | null][] = [
    ['{"formDestination":{"kind":"canvas","id":"c9"}}', 'c9'],
    ['{"formDestination":{"kind":"canvas","id":""},"formTargetId":"c3"}', 'c3'],
    ['{"formDestination":{"kind":"external","format":"json","path":""}}', null],
    ['{"formTargetId":""}', null],
  ];
  it.each(destinations)('the canvas target of %s is %j', (text, id) => expect(formTargetCanvasId(text)).toBe(id));
});
