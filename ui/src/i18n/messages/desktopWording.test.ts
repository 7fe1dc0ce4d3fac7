import { describe, expect, it } from 'vitest'
import { en } from './en'
import { ru } from './ru'
import { uk } from './uk'

type Tree = { [key: string]: string | Tree }

function flatten(tree: Tree, prefix = ''): Record<string, string> {
  return Object.fromEntries(
    Object.entries(tree).flatMap(([key, value]) =>
      typeof value === 'string'
        ? [[prefix + key, value]]
        : Object.entries(flatten(value, `${prefix}${key}.`)),
    ),
  )
}

const tables = { ru: flatten(ru), uk: flatten(uk), en: flatten(en) }

// The program runs on a Linux desktop: no text may send the user to another system's tools.
const otherSystem = /windows|explorer|проводник|провідник|\\/i

describe('texts for this desktop', () => {
  it.each(Object.entries(tables))(
    'the %s table names no other operating system or its paths',
    (_, table) => {
      const offending = Object.entries(table).filter(([, text]) => otherSystem.test(text))
      expect(offending).toEqual([])
    },
  )

  it.each([
    [
      'settings.startWindows',
      'Start at login',
      'Запускать при входе в систему',
      'Запускати під час входу в систему',
    ],
    [
      'errors.reveal',
      'Could not show {path} in the file manager.',
      'Не удалось показать {path} в файловом менеджере.',
      'Не вдалося показати {path} у файловому менеджері.',
    ],
    [
      'errors.autostart',
      'The system refused to change the startup setting.',
      'Система не позволила изменить автозапуск.',
      'Система не дозволила змінити автозапуск.',
    ],
    [
      'errors.screenCapture',
      'The system did not hand over the screen image.',
      'Система не отдала изображение экрана.',
      'Система не віддала зображення екрана.',
    ],
    [
      'settings.defaultFolderSystem',
      'System Pictures/Kestrova folder',
      'Системная папка Изображения/Kestrova',
      'Системна папка Зображення/Kestrova',
    ],
  ])('%s reads as this desktop expects in every language', (key, english, russian, ukrainian) => {
    expect([tables.en[key], tables.ru[key], tables.uk[key]]).toEqual([english, russian, ukrainian])
  })
})
